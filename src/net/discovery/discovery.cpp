#include "net/discovery/discovery.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>
#include <vector>

#include "common/i18n/translations.hpp"
#include "common/util/local_address.hpp"
#include "common/util/time.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "net/discovery/announce_signature.hpp"
#include "net/discovery/peer_table.hpp"
#include "records/chat_message.hpp"
#include "records/history_views.hpp"

namespace corvane::discovery {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Sleeps; false when the runtime is shutting the timer down. Callers keep
// the result in a local: g++ 12 miscompiles a co_await inside an if or while
// condition (the frame is corrupted on resumption).
asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  auto [ec] = co_await timer.async_wait(kAwait);
  co_return !ec;
}

DiscoveryTime now_of(const AppState& state) { return {util::now_millis(), state.clock()}; }

// This device's announcement, signed when it has a key.
std::string announcement_payload(const AppState& state) {
  const Announce announce = state.build_announce();
  if (!state.signing_key) return announce_to_json(announce);
  return announce_to_json(announce, sign_announce(announce, *state.signing_key));
}

// A burst of changes gets one "peers-updated" that shows all of them: an
// emission is queued at most once, and the copy is taken when it runs.
class PeersUpdatedEmitter : public std::enable_shared_from_this<PeersUpdatedEmitter> {
 public:
  PeersUpdatedEmitter(AppHandle& app, std::shared_ptr<AppState> state) : app_(app), state_(std::move(state)) {}

  void request() {
    if (queued_.exchange(true)) return;
    asio::post(app_.runtime(), [self = shared_from_this()] {
      self->queued_ = false;
      emit_peers_updated(self->app_, *self->state_);
    });
  }

 private:
  AppHandle& app_;
  std::shared_ptr<AppState> state_;
  std::atomic<bool> queued_{false};
};

asio::awaitable<void> announce_loop(std::shared_ptr<AppState> state, std::shared_ptr<udp::socket> socket) {
  bool running = true;
  while (running) {
    if (state->started.load() && !state->settings.nickname().empty()) co_await send_announcement(*socket, *state);
    running = co_await sleep_for(kAnnounceInterval);
  }
}

asio::awaitable<void> peer_expiry_loop(AppHandle& app, std::shared_ptr<AppState> state,
                                       std::shared_ptr<PeerTable> table) {
  for (;;) {
    const bool running = co_await sleep_for(kExpiryCheckInterval);
    if (!running) break;
    auto removed = table->expire(now_of(*state));
    if (removed.empty()) continue;
    asio::post(app.runtime(), [&app, state, removed = std::move(removed)] {
      emit_peers_updated(app, *state);
      for (const auto& id : removed) pause_peer_transfers(app, *state, id);
    });
  }
}

asio::awaitable<void> pending_share_loop(DiscoveryHooks hooks) {
  for (;;) {
    const bool running = co_await sleep_for(kShareTickInterval);
    if (!running) break;
    hooks.send_context_share();
  }
}

// A device heard for the first time gets this device's announcement at
// once, so it lists this one without waiting for the next round.
asio::awaitable<void> answer_new_peer(udp::socket& socket, const AppState& state, const udp::endpoint& from) {
  if (!state.started.load() || state.settings.nickname().empty()) co_return;
  const std::string payload = announcement_payload(state);
  (void)co_await socket.async_send_to(asio::buffer(payload), udp::endpoint(from.address(), state.discovery_port),
                                      kAwait);
}

// The socket loop only forwards: every rule is in PeerTable.
asio::awaitable<void> receive_loop(AppHandle& app, std::shared_ptr<AppState> state, std::shared_ptr<udp::socket> socket,
                                   std::shared_ptr<PeerTable> table, DiscoveryHooks hooks) {
  auto emitter = std::make_shared<PeersUpdatedEmitter>(app, state);
  // One byte more than an announcement may have, so a longer datagram shows
  // as longer instead of arriving cut to a size that could still parse.
  std::vector<char> buffer(kMaxAnnounceBytes + 1);
  for (;;) {
    udp::endpoint from;
    auto [ec, n] = co_await socket->async_receive_from(asio::buffer(buffer), from, kAwait);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      const bool running = co_await sleep_for(kReceiveErrorPause);
      if (!running) co_return;
      continue;
    }
    util::Ipv4Address source{from.address().is_v4() ? from.address().to_v4().to_uint() : 0u};
    auto result = table->handle_datagram(std::string_view(buffer.data(), n), source, now_of(*state));
    if (result.changed()) emitter->request();
    if (result.kind == DatagramKind::NewPeer) co_await answer_new_peer(*socket, *state, from);
    if (result.peer_work_due && result.peer) on_peer_heard(*state, hooks, *result.peer);
  }
}

}  // namespace

asio::awaitable<void> send_announcement(udp::socket& socket, const AppState& state) {
  const std::string payload = announcement_payload(state);
  for (const auto& target : util::broadcast_addresses()) {
    udp::endpoint to(asio::ip::address_v4(target.value), state.discovery_port);
    (void)co_await socket.async_send_to(asio::buffer(payload), to, kAwait);
  }
}

asio::awaitable<void> discovery_loop(AppHandle& app, std::shared_ptr<AppState> state, DiscoveryHooks hooks) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto socket = std::make_shared<udp::socket>(strand);
  boost::system::error_code ec;
  socket->open(udp::v4(), ec);
  // Several instances on one host all listen on the one port.
  if (!ec) socket->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) socket->bind(udp::endpoint(asio::ip::address_v4::any(), state->discovery_port), ec);
  if (ec) {
    std::cerr << "[corvane] UDP 端口 " << state->discovery_port << " 监听失败: " << ec.message() << std::endl;
    co_return;
  }
  boost::system::error_code ignored;
  socket->set_option(asio::socket_base::broadcast(true), ignored);

  // A device paired with its key is held to its signature. The loop holds
  // the state, so the trust store outlives the table.
  auto table = std::make_shared<PeerTable>(
      state->peers, state->self_id,
      [trust = state->trust.get()](const std::string& id) { return trust->public_key(id); });
  asio::co_spawn(strand, announce_loop(state, socket), asio::detached);
  if (hooks.send_context_share) asio::co_spawn(strand, pending_share_loop(hooks), asio::detached);
  asio::co_spawn(strand, peer_expiry_loop(app, state, table), asio::detached);
  co_await asio::co_spawn(strand, receive_loop(app, state, socket, table, std::move(hooks)), asio::use_awaitable);
}

void emit_peers_updated(AppHandle& app, AppState& state) {
  app.events().emit("peers-updated", peer_info_list_to_json(state.peers.sorted_by_nickname()));
}

void on_peer_heard(AppState& state, const DiscoveryHooks& hooks, const PeerInfo& peer) {
  if (hooks.send_pending_revocation && peer.port != 0 && state.pairing.has_pending_trust_revocation(peer.id)) {
    hooks.send_pending_revocation(peer);
  }
  if (hooks.flush_pending_for_peer && state.history->peer_has_pending_outgoing(peer.id)) {
    hooks.flush_pending_for_peer(peer);
  }
}

void pause_peer_transfers(AppHandle& app, AppState& state, std::string_view peer_id) {
  std::vector<ChatMessage> selected;
  for (auto& m : state.history->peer_messages(peer_id)) {
    if (m.direction == "out" && m.status == MessageStatus::Sending && m.file_size &&
        *m.file_size >= kPauseOnLossMinBytes) {
      selected.push_back(std::move(m));
    }
  }
  if (selected.empty()) return;
  const std::string ended = i18n::translate("common.transferEnded");
  for (auto& m : selected) {
    auto control = state.transfers.send_control_for(m.id);
    // No control or an ended transfer: its own task decides the message.
    if (!control || !control->set_paused(true, ended)) continue;
    m.status = MessageStatus::Paused;
    m.error_message.reset();
    const ChatMessage stored = state.history->upsert_history_message(m);
    app.events().emit("chat-message", chat_message_to_json(stored));
    TransferProgress progress{.id = stored.id,
                              .peer_id = stored.peer_id,
                              .direction = stored.direction,
                              .file_name = stored.file_name.value_or(""),
                              .size = stored.file_size.value_or(0),
                              .transferred = stored.transferred,
                              .status = MessageStatus::Paused};
    app.events().emit("transfer", write_transfer_progress(progress));
  }
}

}  // namespace corvane::discovery
