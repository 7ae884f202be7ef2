/*
 * Tells a peer by POST that trust in it has ended, and keeps its id pending while it has not been
 * told. A local revocation goes through send_revocation_or_queue, which adds the id after a failed
 * send; deliver_pending_trust_revocation tries again later and removes it after a 2xx answer. A
 * failed retry leaves the id pending.
 */
#include "commands/trust/revocation.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <utility>

#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "core/app/app_handle.hpp"
#include "core/state/app_state.hpp"
#include "records/trust.hpp"

namespace corvane::commands {

namespace asio = boost::asio;

namespace {

// Ends the delivery's claim however the delivery ends.
struct DeliveryClaim {
  Pairing& pairing;
  std::string peer_id;
  ~DeliveryClaim() { pairing.end_revocation_delivery(peer_id); }
};

asio::awaitable<void> deliver(std::shared_ptr<AppState> state, PeerInfo peer,
                              std::shared_ptr<const PeerPoster> poster) {
  // The claim was taken before this coroutine was spawned, so it is held from the first line;
  // otherwise the early return below would leave the peer claimed. The Pairing it refers to
  // belongs to `state`, a parameter that outlives this local.
  const DeliveryClaim claim{state->pairing, peer.id};
  // A pairing since the announcement may have cleared it.
  if (!state->pairing.has_pending_trust_revocation(peer.id)) co_return;
  const bool told = co_await send_trust_revoke(state, peer, std::move(poster));
  if (told) state->pairing.remove_pending_trust_revocation(peer.id);
}

}  // namespace

asio::awaitable<bool> send_trust_revoke(std::shared_ptr<AppState> state, PeerInfo peer,
                                        std::shared_ptr<const PeerPoster> poster) {
  if (peer.port == 0) co_return false;
  if (util::trim_white_space(peer.ip).empty()) co_return false;
  const TrustRevokePayload body{
      .from = state->self_id, .from_name = state->settings.nickname(), .ts = util::now_millis()};
  poster = poster_or_client(std::move(poster));
  // Named arguments: g++ 12 mishandles temporaries inside co_await.
  std::string target = "/api/trust/revoke";
  std::string text = trust_revoke_payload_to_json(body);
  const std::optional<std::chrono::milliseconds> timeout = std::chrono::milliseconds(kRevokeTimeout);
  const auto answer = co_await poster->post_json(peer.ip, peer.port, std::move(target), std::move(text), timeout);
  co_return answer && answer->success();
}

asio::awaitable<void> send_revocation_or_queue(std::shared_ptr<AppState> state, PeerInfo peer,
                                               std::shared_ptr<const PeerPoster> poster) {
  const bool told = co_await send_trust_revoke(state, peer, std::move(poster));
  // Read after the await, because the user may have trusted the peer again while the request was
  // out. set_trust_level has then already cleared the pending id, and adding it here would bring
  // it back.
  if (told || state->trust->trust_level(peer.id) != TrustLevel::None) co_return;
  state->pairing.add_pending_trust_revocation(peer.id);
}

void deliver_pending_trust_revocation(std::shared_ptr<AppState> state, AppHandle& app, PeerInfo peer,
                                      std::shared_ptr<const PeerPoster> poster) {
  if (!state->pairing.begin_revocation_delivery(peer.id)) return;
  asio::co_spawn(app.runtime(), deliver(std::move(state), std::move(peer), std::move(poster)), asio::detached);
}

}  // namespace corvane::commands
