/*
 * Implements the steps on the remote access tables that must check and change an entry in one go,
 * or search by token instead of by key. Such steps run inside the table's read or update, under
 * its lock. Cancelling works differently: it sets flags on shared controls and leaves the table
 * entries where they are.
 */
#include "core/state/remote_access_state.hpp"

#include <cstddef>
#include <cstdint>

#include "common/json/record.hpp"
#include "common/util/secrets.hpp"
#include "core/events/event_hub.hpp"

namespace corvane {

namespace {
constexpr std::size_t kMaxSharedActivity = 300;
constexpr std::int64_t kSharedActivityRepeatMs = 1500;
}  // namespace

// 256 bits, like the UI server's token.
RemoteAccess::RemoteAccess() : preview_secret(util::random_hex_secret(32)) {}

bool RemoteAccess::record_shared_activity(const SharedActivity& activity) {
  std::lock_guard lock(activity_mutex_);
  if (!shared_activity_.empty()) {
    const auto& last = shared_activity_.back();
    // Only the newest entry is compared, so A, B, A in quick succession keeps all three. After an
    // entry at 10,000 ms, the same activity at 11,499 is dropped and at 11,500 kept. A dropped
    // repeat does not move the stamp, so steady repetition is still recorded now and then.
    if (last.peer_id == activity.peer_id && last.kind == activity.kind && last.detail == activity.detail &&
        activity.ts - last.ts < kSharedActivityRepeatMs) {
      return false;
    }
  }
  shared_activity_.push_back(activity);
  while (shared_activity_.size() > kMaxSharedActivity) shared_activity_.pop_front();
  return true;
}

std::optional<TokenSession> RemoteAccess::lookup_access_token(std::string_view token) const {
  return granted_sessions.read([&](const auto& map) -> std::optional<TokenSession> {
    std::optional<TokenSession> found;
    // Every session is compared, so the time does not tell which one matched.
    for (const auto& [id, session] : map) {
      // The match is evaluated before !found; swapped, the && would skip the comparison for every
      // session after a hit.
      if (util::secret_matches(session.token, token) && !found) found = TokenSession{id, session};
    }
    return found;
  });
}

std::optional<std::string> RemoteAccess::grant_owner_by_token(std::string_view token) const {
  return remote_sessions.read([&](const auto& map) -> std::optional<std::string> {
    std::optional<std::string> found;
    for (const auto& [owner, grant] : map) {
      // Same operand order as in lookup_access_token, for the same reason.
      if (util::secret_matches(grant.token, token) && !found) found = owner;
    }
    return found;
  });
}

std::optional<RemoteGrant> RemoteAccess::remove_grant_with_token(const std::string& owner, std::string_view token) {
  return remote_sessions.update([&](auto& map) -> std::optional<RemoteGrant> {
    auto it = map.find(owner);
    // Check and erase share one update, so no newer grant can be stored between them.
    if (it == map.end() || !util::secret_matches(it->second.token, token)) return std::nullopt;
    std::optional<RemoteGrant> removed(std::move(it->second));
    map.erase(it);
    return removed;
  });
}

bool RemoteAccess::claim_watchdog(const std::string& owner) {
  std::lock_guard lock(watchdog_mutex_);
  return watched_owners_.insert(owner).second;
}

void RemoteAccess::release_watchdog(const std::string& owner) {
  std::lock_guard lock(watchdog_mutex_);
  watched_owners_.erase(owner);
}

void RemoteAccess::cancel_remote_downloads_of(const std::string& peer) {
  // values() copies the shared pointers, so the flags are set without the table's lock, and a
  // control stays alive even if its entry is removed meanwhile.
  for (const auto& control : remote_downloads.values()) {
    if (control->info.peer_id == peer) {
      // Cancelled is set before the pause ends, so a task that sees the pause lifted by this call
      // also finds the cancel.
      control->cancelled.store(true);
      control->paused.store(false);
    }
  }
}

void RemoteAccess::cancel_shared_downloads_of(const std::string& peer) {
  for (const auto& control : shared_downloads.values()) {
    if (control->info.peer_id == peer) control->cancel();
  }
}

void RemoteAccess::remove_shared_download(const std::string& id, const SharedDownloadControl* control) {
  shared_downloads.update([&](auto& map) {
    auto it = map.find(id);
    // Compared by address, not by content; the pointer is never dereferenced.
    if (it != map.end() && it->second.get() == control) map.erase(it);
  });
}

std::deque<SharedActivity> RemoteAccess::shared_activity() const {
  std::lock_guard lock(activity_mutex_);
  return shared_activity_;
}

// The event goes out after record_shared_activity has returned and released its lock.
void emit_shared_activity(RemoteAccess& remote, EventHub& events, SharedActivity activity) {
  if (!remote.record_shared_activity(activity)) return;
  events.emit("shared-activity", json::to_json(activity));
}

}  // namespace corvane
