#pragma once

// Ends everything that runs between this device and one peer, in both
// directions: the session this device granted the peer, the grant it holds
// from the peer, and the downloads either way. Trust removal (on either side)
// and the sweep of departed visitors all end up here.
// Nobody is told: the running downloads see their cancelled flag.

#include <string_view>

namespace corvane {

class AppHandle;
struct AppState;

// `message` reaches the front end with the ended grant.
void end_peer_access_sessions(AppHandle& app, AppState& state, std::string_view peer_id, std::string_view message);

}  // namespace corvane
