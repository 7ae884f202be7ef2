/*
 * Wraps route handlers so that signature headers are judged before the handler runs, and records
 * the outcome in the request. A failed proof ends the request with 403, while a missing signature
 * or unknown key passes with signed_by empty. Handlers must therefore call sender_unproven before
 * acting in a device's name, since passing the wrapper alone proves nothing.
 */
#include "net/server/signed_requests.hpp"

#include <string>

#include "common/crypto/request_signature.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "core/state/app_state.hpp"

namespace corvane::server {

namespace asio = boost::asio;

namespace {

std::string_view view(boost::beast::string_view v) { return {v.data(), v.size()}; }

std::string_view header(const PeerRequest& req, std::string_view name) {
  return view(req.message[boost::beast::string_view(name.data(), name.size())]);
}

// Takes the handler by value so that the coroutine frame holds its own copy across suspension. The
// context is moved only after the check has used it.
asio::awaitable<PeerResponse> run_checked(Handler inner, BodyMode body, ServerContext ctx, PeerRequest& req) {
  if (auto refusal = check_signature_headers(ctx, req, body == BodyMode::Whole)) co_return std::move(*refusal);
  co_return co_await inner(std::move(ctx), req);
}

}  // namespace

PeerResponse unproven_sender_response() { return empty_response(http::status::forbidden); }

std::optional<PeerResponse> check_signature_headers(const ServerContext& ctx, PeerRequest& req, bool body_whole) {
  // Cleared first, so every early return leaves no device marked as proven.
  req.signed_by.clear();
  const crypto::RequestSignatureFields fields{.device = util::trim_white_space(header(req, crypto::kDeviceHeader)),
                                              .time = header(req, crypto::kTimeHeader),
                                              .body_hash = header(req, crypto::kBodyHashHeader),
                                              .signature = header(req, crypto::kSignatureHeader)};
  if (fields.device.empty()) return std::nullopt;
  const std::string device(fields.device);
  // A device without a known key proves nothing by signing.
  const auto key = ctx.state->trust->public_key(device);
  if (!key) return std::nullopt;
  const crypto::SignedRequestHead head{.method = view(req.message.method_string()),
                                       .target = view(req.message.target()),
                                       .content_length = header(req, "content-length"),
                                       .message_id = header(req, "x-message-id")};
  // Without a whole body the check gets nullopt, which differs from an empty body that was read.
  const auto whole = body_whole ? std::optional<std::string_view>(req.message.body()) : std::nullopt;
  if (crypto::check_request_signature(*key, head, fields, whole, util::now_millis()) != crypto::RequestProof::Valid)
    return unproven_sender_response();
  req.signed_by = device;
  return std::nullopt;
}

Handler with_signature_check(Handler inner, BodyMode body) {
  return [inner = std::move(inner), body](ServerContext ctx, PeerRequest& req) {
    return run_checked(inner, body, std::move(ctx), req);
  };
}

// With a key held for A, a request signed by B or unsigned is unproven for A; without a key for A
// the answer is false.
bool sender_unproven(const ServerContext& ctx, const PeerRequest& req, std::string_view device) {
  if (!req.signed_by.empty() && req.signed_by == device) return false;
  return ctx.state->trust->public_key(std::string(device)).has_value();
}

}  // namespace corvane::server
