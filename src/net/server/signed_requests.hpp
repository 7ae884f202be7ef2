#pragma once

// Proof of the sender on the peer routes. Every route first checks the
// signature headers of a device whose key the trust store holds: a bad or
// stale one is refused, a valid one names the device in
// PeerRequest::signed_by. A route that takes a request as coming from a
// device then asks sender_unproven, so a device that once proved itself is
// never again taken without proof; devices never paired with a key (older
// builds) go on as before.

#include <string_view>

#include "net/server/http_types.hpp"
#include "net/server/router.hpp"
#include "net/server/server_context.hpp"

namespace corvane::server {

// 403 for signature headers of a device with a known key that do not prove
// the request; none when the request may go on, with `req.signed_by` set
// when they do. `body_whole`: the body has been read into the request, so
// the signature must cover it.
std::optional<PeerResponse> check_signature_headers(const ServerContext& ctx, PeerRequest& req, bool body_whole);

// `inner` behind that check.
Handler with_signature_check(Handler inner, BodyMode body);

// The request names `device` as its sender, the trust store holds that
// device's key, and the request does not carry its signature.
bool sender_unproven(const ServerContext& ctx, const PeerRequest& req, std::string_view device);

// The answer to such a request: refused like a sender at an unknown address,
// so a genuine one keeps what it sends queued.
PeerResponse unproven_sender_response();

}  // namespace corvane::server
