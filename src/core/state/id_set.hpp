#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvane {

// A set of ids behind its own lock; each call is one short in-memory step.
class IdSet {
 public:
  IdSet() = default;
  explicit IdSet(std::unordered_set<std::string> ids) : ids_(std::move(ids)) {}

  // True when the id was not there yet.
  bool insert(const std::string& id);
  bool contains(const std::string& id) const;
  // True when the id was there.
  bool erase(const std::string& id);
  std::vector<std::string> sorted() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> ids_;
};

}  // namespace corvane
