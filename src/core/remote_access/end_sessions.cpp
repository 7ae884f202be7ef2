#include "core/remote_access/end_sessions.hpp"

#include <string>

#include "core/remote_access/activity.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

void end_peer_access_sessions(AppHandle& app, AppState& state, std::string_view peer_id, std::string_view message) {
  const std::string id(peer_id);
  // Each table on its own, every event after its lock is released.
  if (auto session = state.remote.granted_sessions.take(id)) {
    remote_access::emit_access_shared(app, id, session->peer_name, "ended", session->roots);
  }
  if (auto grant = state.remote.remote_sessions.take(id)) {
    remote_access::emit_access_state(app, id, grant->peer_name, "revoked", {}, std::string(message));
  }
  state.remote.cancel_downloads_of(id);
}

}  // namespace corvane
