#pragma once

// The state of remote access: requests either way, the sessions this device
// grants and holds, the downloads either way with their live controls, and
// the recent activity of visitors on this device's shared folders. Each
// table keeps its own lock; none is taken while another is held.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/state/id_table.hpp"
#include "records/access.hpp"
#include "records/access_state.hpp"

namespace corvane {

class EventHub;

// Requests waiting for this user's answer, and requests this device waits
// on: a few per device at most; a flood of ids must not grow the tables.
inline constexpr std::size_t kMaxPendingAccessRequests = 64;
inline constexpr std::size_t kMaxOutgoingAccessRequests = 64;

// Live controls of a download this device makes from an owner. The flags are
// atomics so that either side's cancel reaches the task without a lock.
struct RemoteDownloadControl {
  RemoteDownloadInfo info;
  // The answer's length once it came; 0 before it and when it had none.
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> paused{false};
  std::atomic<bool> cancelled{false};
};

// Live controls of a tracked download a visitor makes from this device,
// shared by the table and the answer's body.
struct SharedDownloadControl {
  SharedDownloadInfo info;
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> paused{false};
  std::atomic<bool> cancelled{false};

  // Cancelling also ends a pause, so a paused body notices.
  void cancel() {
    cancelled.store(true);
    paused.store(false);
  }
};

// A session found by its token: the visitor's device id and a copy.
struct TokenSession {
  std::string visitor_id;
  GrantedSession session;
};

class RemoteAccess {
 public:
  // Made per process; the preview route serves only callers that present it,
  // and only the front end gets it, inside the preview address.
  const std::string preview_secret;

  RemoteAccess();

  // By request id.
  IdTable<PendingAccessRequest> pending_access_requests;
  IdTable<OutgoingAccessRequest> outgoing_access_requests;
  // By the visitor's device id.
  IdTable<GrantedSession> granted_sessions;
  // By the owner's device id.
  IdTable<RemoteSession> remote_sessions;
  // By download id.
  IdTable<std::shared_ptr<RemoteDownloadControl>> remote_downloads;
  IdTable<std::shared_ptr<SharedDownloadControl>> shared_downloads;

  // The session whose token equals `token` exactly; a blank token never
  // matches. Compared in constant time, so timing tells nothing of a guess.
  std::optional<TokenSession> lookup_access_token(std::string_view token) const;
  // The owner whose grant holds exactly this token.
  std::optional<std::string> grant_owner_by_token(std::string_view token) const;
  // Removes the grant of `owner` only while it still holds `token`: a late
  // refusal of an old token must not drop a newer grant.
  std::optional<RemoteGrant> remove_grant_with_token(const std::string& owner, std::string_view token);

  // One grant watchdog per owner: true when the caller may run it.
  bool claim_watchdog(const std::string& owner);
  void release_watchdog(const std::string& owner);

  // Sets cancelled (and clears paused) on the downloads this device makes
  // from owner `peer`, on those visitor `peer` makes from this device, or
  // on both.
  void cancel_remote_downloads_of(const std::string& peer);
  void cancel_shared_downloads_of(const std::string& peer);
  void cancel_downloads_of(const std::string& peer) {
    cancel_remote_downloads_of(peer);
    cancel_shared_downloads_of(peer);
  }
  // Removes the shared download `id` only while the table holds `control`:
  // a second download under the same id keeps its own entry.
  void remove_shared_download(const std::string& id, const SharedDownloadControl* control);

  // Appends to the recent shared activity; false (nothing kept) for a repeat
  // of the newest entry within 1,500 ms. At most 300 are kept.
  bool record_shared_activity(const SharedActivity& activity);
  std::deque<SharedActivity> shared_activity() const;

 private:
  mutable std::mutex activity_mutex_;
  std::deque<SharedActivity> shared_activity_;
  std::mutex watchdog_mutex_;
  std::unordered_set<std::string> watched_owners_;
};

// Records the activity and emits "shared-activity" unless it was a repeat.
void emit_shared_activity(RemoteAccess& remote, EventHub& events, SharedActivity activity);

}  // namespace corvane
