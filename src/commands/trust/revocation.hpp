#pragma once

// Telling a peer that this device no longer trusts it, at once or, when the
// peer cannot be told, later: the id waits in the persisted pending set until
// discovery hears the peer again.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "commands/trust/peer_post.hpp"
#include "records/discovery.hpp"

namespace corvane {
class AppHandle;
struct AppState;
}  // namespace corvane

namespace corvane::commands {

// Bounds one revocation request, so attempts started by announcements cannot
// pile up behind a peer that accepts connections and never answers.
inline constexpr std::chrono::seconds kRevokeTimeout{15};

// POST /api/trust/revoke to the peer's address and port. True only for a 2xx
// answer; false without sending for port 0 or a blank address, and on any
// failure to get an answer.
boost::asio::awaitable<bool> send_trust_revoke(std::shared_ptr<AppState> state, PeerInfo peer,
                                               std::shared_ptr<const PeerPoster> poster = nullptr);

// The background task of a local revocation: the peer is told now, or its id
// becomes pending. Not when the device was trusted again meanwhile: queueing
// then would undo the new trust on its next announcement.
boost::asio::awaitable<void> send_revocation_or_queue(std::shared_ptr<AppState> state, PeerInfo peer,
                                                      std::shared_ptr<const PeerPoster> poster = nullptr);

// Discovery's hook for a peer just heard whose revocation is pending: starts
// one delivery on the runtime (none while one for the same peer is under way)
// and drops the pending id once the peer accepted it. Returns at once.
void deliver_pending_trust_revocation(std::shared_ptr<AppState> state, AppHandle& app, PeerInfo peer,
                                      std::shared_ptr<const PeerPoster> poster = nullptr);

}  // namespace corvane::commands
