/*
 * Pairs two devices by a four-digit code that one side is given and the other must repeat.
 * Starting a pairing notes it in state.pairing, posts the request and returns the code; cancelling
 * takes the note out and tells the peer. On the asked device, the response is checked against the
 * stored request and posted, and only after the peer has taken an acceptance is trust recorded.
 * The entries in state.pairing link these separate calls by request id, so each path must leave or
 * remove them on purpose.
 */
#include <optional>

#include "commands/trust/trust_commands.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/hex.hpp"
#include "common/util/local_address.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "common/util/uuid.hpp"
#include "core/state/app_state.hpp"
#include "records/trust.hpp"

namespace corvane::commands {

namespace asio = boost::asio;

namespace {

CommandResult failure(std::string_view key) { return std::unexpected(i18n::translate(key)); }

// The key a pairing hands the peer, so it can hold this device to its
// signature; none without a usable key file.
std::optional<std::string> own_public_key(const AppState& state) {
  // Pairing goes on without a key; the payload then simply has none.
  if (!state.signing_key) return std::nullopt;
  return crypto::to_hex(state.signing_key->public_key());
}

}  // namespace

// Turns the UUID, read as one large hex number, into its last four decimal digits. Characters that
// are no hex digits, such as the dashes, are skipped. For "1f4a0" the value runs 1, 31, 500, 8010
// and then 128160 modulo 10000, so the code is "8160".
std::string pairing_code_from_uuid(std::string_view uuid) {
  // Horner's rule over the hex digits keeps the 128-bit value modulo 10000.
  unsigned value = 0;
  for (char c : uuid) {
    const int digit = util::hex_digit_value(c);
    // Reducing at each digit keeps the value below 10000, so the next step reaches 9999 * 16 + 15
    // = 159999 at most and cannot overflow a 32-bit unsigned.
    if (digit >= 0) value = (value * 16 + static_cast<unsigned>(digit)) % 10000;
  }
  std::string code = std::to_string(value);
  // The value has one to four digits, so the count of zeros cannot fall below zero. 7 becomes
  // "0007", and an input without hex digits gives "0000".
  return std::string(4 - code.size(), '0') + code;
}

// Asks a listed peer to pair and returns the code to show. The entry made before the request stays
// only if the peer accepts it; each failure after that point takes it out again.
asio::awaitable<CommandResult> start_trust_pairing(CommandContext ctx, std::string peer_id,
                                                   std::shared_ptr<const PeerPoster> poster) {
  auto& state = *ctx.state;
  const auto peer = state.peers.find(peer_id);
  if (!peer) co_return failure("common.peerOffline");
  if (peer->port == 0) co_return failure("common.peerPortPending");

  const std::string request_id = util::new_uuid_v4();
  // Made from a second UUID, so the code cannot be worked out from the request id.
  const std::string code = pairing_code_from_uuid(util::new_uuid_v4());
  // The port matters as much as the code: the other device posts its response to from_port and
  // cannot accept while that is 0.
  const TrustRequestPayload body{.request_id = request_id,
                                 .code = code,
                                 .from = state.self_id,
                                 .from_name = state.settings.nickname(),
                                 .from_ip = util::detect_local_ip(),
                                 .from_port = state.service_port.load(),
                                 .ts = util::now_millis(),
                                 .public_key = own_public_key(state)};
  // Filled before the request goes out, so the answer always finds it; an
  // older unanswered pairing is dropped.
  state.pairing.set_outgoing(OutgoingPairing{.request_id = request_id,
                                             .peer_id = peer->id,
                                             .peer_name = peer->nickname,
                                             .peer_ip = peer->ip,
                                             .peer_port = peer->port});

  // Kept in the parameter, so the poster lives in the coroutine's frame for as long as the request
  // runs.
  poster = poster_or_client(std::move(poster));
  // g++ 12 mishandles temporaries inside co_await expressions: every
  // argument is a named value.
  std::string host = peer->ip;
  std::string target = "/api/trust/request";
  std::string text = trust_request_payload_to_json(body);
  const auto answer = co_await poster->post_json(std::move(host), peer->port, std::move(target), std::move(text));
  // A pairing reported as failed must not stay open, or a late answer could still match it.
  if (!answer) {
    (void)state.pairing.take_outgoing(request_id);
    co_return failure("common.peerUnreachable");
  }
  if (!answer->success()) {
    (void)state.pairing.take_outgoing(request_id);
    // This is the HTTP status, for example 500. It fills a placeholder named "code" but has
    // nothing to do with the pairing code.
    const std::string status = net::http_status_text(answer->status);
    co_return std::unexpected(i18n::translate_with_params("backend.commands.peerNoResponse", {{"code", status}}));
  }
  // Stricter than the transfer requests: a success status alone is not enough, the answer itself
  // must also say that the request was taken.
  if (!trust_answer_accepted(*answer)) {
    // The peer refused the request and keeps nothing: no code to show.
    (void)state.pairing.take_outgoing(request_id);
    co_return failure("backend.commands.notifyPeerFailed");
  }
  // The entry in state.pairing holds no code, so this answer is where the caller gets it. The
  // pairing stays open until it is answered, cancelled or replaced.
  co_return pairing_request_info_to_json(PairingRequestInfo{.request_id = request_id,
                                                            .code = code,
                                                            .peer_id = peer->id,
                                                            .peer_name = peer->nickname,
                                                            .peer_port = peer->port});
}

asio::awaitable<CommandResult> cancel_trust_pairing(CommandContext ctx, std::string request_id,
                                                    std::shared_ptr<const PeerPoster> poster) {
  auto& state = *ctx.state;
  // Taking the entry tests and removes it in one step. A second cancel of the same id finds
  // nothing, answers null and posts nothing.
  const std::optional<OutgoingPairing> taken = state.pairing.take_outgoing(request_id);
  if (!taken) co_return json_null();
  poster = poster_or_client(std::move(poster));
  const TrustCancelPayload body{.request_id = request_id, .from = state.self_id};
  std::string target = "/api/trust/cancel";
  // The peer's reply is ignored below, since the pairing has already ended on this side.
  std::string text = trust_cancel_payload_to_json(body);
  (void)co_await poster->post_json(taken->peer_ip, taken->peer_port, std::move(target), std::move(text));
  co_return json_null();
}

// Answers a request another device sent. The stored request is removed only at the end, so a
// failed attempt to accept can be repeated with the same id.
asio::awaitable<CommandResult> respond_trust_request(CommandContext ctx, std::string request_id, std::string code,
                                                     bool accept, std::shared_ptr<const PeerPoster> poster) {
  auto& state = *ctx.state;
  const std::optional<TrustRequestPayload> request = state.pairing.trust_request(request_id);
  if (!request) co_return failure("backend.commands.pairExpired");
  // Only an acceptance needs the code. Texts are compared, not numbers: " 0420 " matches "0420"
  // after trimming, but "420" does not.
  if (accept && util::trim_white_space(code) != request->code) co_return failure("backend.commands.codeMismatch");

  // One body serves both answers; approved alone tells them apart.
  const TrustRespondPayload body{.request_id = request->request_id,
                                 .approved = accept,
                                 .from = state.self_id,
                                 .from_name = state.settings.nickname(),
                                 .from_ip = util::detect_local_ip(),
                                 .ts = util::now_millis(),
                                 .public_key = own_public_key(state)};
  poster = poster_or_client(std::move(poster));
  // from_ip holds the address the request came from, not one its body named.
  std::string target = "/api/trust/respond";
  std::string text = trust_respond_payload_to_json(body);
  // An acceptance has to reach the asking device before trust is stored here, or one side would
  // believe in a pairing the other knows nothing of. A refusal is posted when a port is known, and
  // its outcome does not matter.
  if (accept) {
    if (request->from_port == 0) co_return failure("backend.commands.peerAddressUnknownTrust");
    const auto answer =
        co_await poster->post_json(request->from_ip, request->from_port, std::move(target), std::move(text));
    // Kept for another try: the asking device has not taken the answer.
    if (!answer || !trust_answer_accepted(*answer)) co_return failure("backend.commands.notifyPeerFailed");
  } else if (request->from_port != 0) {
    (void)co_await poster->post_json(request->from_ip, request->from_port, std::move(target), std::move(text));
  }

  // The request is settled from here on, so another answer to the same id is told that it has
  // expired.
  state.pairing.remove_trust_request(request_id);
  // A refusal leaves the trust store untouched and returns the list as it stands.
  if (!accept) co_return trusted_peer_list_to_json(state.trust->trusted_peers_sorted());
  // request is this coroutine's own copy, so its fields can still be read after the removal above.
  // The peer's key is stored along with the trust level.
  auto list = state.trust->set_peer_trust(request->from, request->from_name, TrustLevel::Paired, request->public_key);
  // A revocation still waiting for this device would undo the new pairing.
  state.pairing.remove_pending_trust_revocation(request->from);
  co_return trusted_peer_list_to_json(list);
}

// Each handler holds a copy of the shared pointer, so the commands use one poster and the table
// keeps it alive.
void register_trust_pairing_commands(CommandTable& table, std::shared_ptr<const PeerPoster> poster) {
  table.add_async<std::string>("start_trust_pairing", {"peerId"}, [poster](CommandContext ctx, std::string peer_id) {
    return start_trust_pairing(std::move(ctx), std::move(peer_id), poster);
  });
  table.add_async<std::string>("cancel_trust_pairing", {"requestId"},
                               [poster](CommandContext ctx, std::string request_id) {
                                 return cancel_trust_pairing(std::move(ctx), std::move(request_id), poster);
                               });
  table.add_async<std::string, std::string, bool>(
      "respond_trust_request", {"requestId", "code", "accept"},
      [poster](CommandContext ctx, std::string request_id, std::string code, bool accept) {
        return respond_trust_request(std::move(ctx), std::move(request_id), std::move(code), accept, poster);
      });
  // Goes through the same poster as the pairing commands, so a poster supplied by the caller
  // serves this one too.
  table.add_async<std::string, std::string, TrustLevel>(
      "set_trust_level", {"peerId", "nickname", "level"},
      [poster](CommandContext ctx, std::string peer_id, std::string nickname, TrustLevel level) {
        return set_trust_level(std::move(ctx), std::move(peer_id), std::move(nickname), level, poster);
      });
}

}  // namespace corvane::commands
