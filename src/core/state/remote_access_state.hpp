#pragma once

// The state of remote access: requests either way, the sessions this device
// grants and holds, the downloads either way with their live controls, and
// the recent activity of visitors on this device's shared folders. Each
// table keeps its own lock; none is taken while another is held.

#include <deque>
#include <memory>
#include <mutex>

#include "core/state/id_table.hpp"
#include "records/access.hpp"
#include "records/access_state.hpp"

namespace corvane {

class EventHub;

// Live controls of remote and shared downloads, owned by remote access.
struct RemoteDownloadControl;
struct SharedDownloadControl;

class RemoteAccess {
 public:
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

  // Appends to the recent shared activity; false (nothing kept) for a repeat
  // of the newest entry within 1,500 ms. At most 300 are kept.
  bool record_shared_activity(const SharedActivity& activity);
  std::deque<SharedActivity> shared_activity() const;

 private:
  mutable std::mutex activity_mutex_;
  std::deque<SharedActivity> shared_activity_;
};

// Records the activity and emits "shared-activity" unless it was a repeat.
void emit_shared_activity(RemoteAccess& remote, EventHub& events, SharedActivity activity);

}  // namespace corvane
