/*
 * Guards a hash set with one mutex, so the results of insert and erase tell exactly one of several
 * racing callers that it made the change.
 */
#include "core/state/id_set.hpp"

#include <algorithm>

namespace corvane {

bool IdSet::insert(const std::string& id) {
  std::lock_guard lock(mutex_);
  return ids_.insert(id).second;
}

bool IdSet::contains(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(id);
}

bool IdSet::erase(const std::string& id) {
  std::lock_guard lock(mutex_);
  return ids_.erase(id) > 0;
}

std::vector<std::string> IdSet::sorted() const {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    ids.assign(ids_.begin(), ids_.end());
  }
  // Sorted after the lock is released, on the copy.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace corvane
