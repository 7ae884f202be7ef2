#include "core/remote_access/end_sessions.hpp"

namespace corvane {

void end_peer_access_sessions(AppHandle& /*app*/, AppState& /*state*/, std::string_view /*peer_id*/,
                              std::string_view /*message*/) {
  // No sessions, grants or downloads exist yet.
}

}  // namespace corvane
