#include "core/state/remote_access_state.hpp"

#include <cstddef>
#include <cstdint>

#include "common/json/record.hpp"
#include "core/events/event_hub.hpp"

namespace corvane {

namespace {
constexpr std::size_t kMaxSharedActivity = 300;
constexpr std::int64_t kSharedActivityRepeatMs = 1500;
}  // namespace

bool RemoteAccess::record_shared_activity(const SharedActivity& activity) {
  std::lock_guard lock(activity_mutex_);
  if (!shared_activity_.empty()) {
    const auto& last = shared_activity_.back();
    if (last.peer_id == activity.peer_id && last.kind == activity.kind && last.detail == activity.detail &&
        activity.ts - last.ts < kSharedActivityRepeatMs) {
      return false;
    }
  }
  shared_activity_.push_back(activity);
  while (shared_activity_.size() > kMaxSharedActivity) shared_activity_.pop_front();
  return true;
}

std::deque<SharedActivity> RemoteAccess::shared_activity() const {
  std::lock_guard lock(activity_mutex_);
  return shared_activity_;
}

void emit_shared_activity(RemoteAccess& remote, EventHub& events, SharedActivity activity) {
  if (!remote.record_shared_activity(activity)) return;
  events.emit("shared-activity", json::to_json(activity));
}

}  // namespace corvane
