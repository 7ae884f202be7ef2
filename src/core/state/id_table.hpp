#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane {

// Values by id behind their own lock. `update` runs a step that reads and
// changes several entries at once; like every other call it is in-memory
// work only, never I/O, an await or an event.
template <class V>
class IdTable {
 public:
  using Map = std::unordered_map<std::string, V>;

  void put(const std::string& id, V value) {
    std::lock_guard lock(mutex_);
    map_.insert_or_assign(id, std::move(value));
  }

  std::optional<V> find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  std::optional<V> take(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(id);
    if (it == map_.end()) return std::nullopt;
    std::optional<V> value(std::move(it->second));
    map_.erase(it);
    return value;
  }

  bool erase(const std::string& id) {
    std::lock_guard lock(mutex_);
    return map_.erase(id) > 0;
  }

  std::vector<V> values() const {
    std::lock_guard lock(mutex_);
    std::vector<V> list;
    list.reserve(map_.size());
    for (const auto& [id, value] : map_) list.push_back(value);
    return list;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
  }

  template <class F>
  decltype(auto) update(F&& step) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(step)(map_);
  }

  template <class F>
  decltype(auto) read(F&& step) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(step)(std::as_const(map_));
  }

 private:
  mutable std::mutex mutex_;
  Map map_;
};

}  // namespace corvane
