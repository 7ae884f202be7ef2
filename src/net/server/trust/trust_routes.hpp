#pragma once

// The peer routes of pairing and revocation. A pairing request waits here
// for this user's answer; the answer and a cancel of the asking device's
// own pairing arrive here; so does a peer's revocation of its trust.
//
// Every answer is HTTP 200 with {"ok":true} or {"message":…,"ok":false},
// except a revocation from an address where the peer table does not know its
// sender, which gets 403 so that a genuine sender keeps it queued.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "net/server/router.hpp"
#include "records/trust.hpp"

namespace corvane {
struct AppState;
class Pairing;
}  // namespace corvane

namespace corvane::server {

// A pending request this old is dropped when the next request arrives.
inline constexpr std::int64_t kTrustRequestLifetimeMs = 300'000;

// The pending table holds the request as it arrived except for two fields:
// `fromIp` is the connection's source address (the answer goes there, never
// to an address the body names) and `ts` is this device's clock at arrival.
// Sweeps entries `now` has outlived, drops any earlier request of the same
// sender, and keeps this one unless the table or its address's share is full
// (false then).
bool admit_trust_request(Pairing& pairing, TrustRequestPayload request, std::int64_t now);

// POST /api/trust/request, on the device being asked.
boost::asio::awaitable<PeerResponse> receive_trust_request(ServerContext ctx, PeerRequest& req,
                                                           TrustRequestPayload body);
// POST /api/trust/respond, on the device that asked.
boost::asio::awaitable<PeerResponse> receive_trust_response(ServerContext ctx, PeerRequest& req,
                                                            TrustRespondPayload body);
// POST /api/trust/cancel, on the device being asked.
boost::asio::awaitable<PeerResponse> receive_trust_cancel(ServerContext ctx, PeerRequest& req, TrustCancelPayload body);
// POST /api/trust/revoke: the sender no longer trusts this device.
boost::asio::awaitable<PeerResponse> receive_trust_revoke(ServerContext ctx, PeerRequest& req, TrustRevokePayload body);

// The four routes above, for the peer route table.
std::vector<Route> trust_routes();

}  // namespace corvane::server
