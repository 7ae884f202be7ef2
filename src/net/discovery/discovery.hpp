#pragma once

// Discovery: every instance announces itself by UDP broadcast every 2 s on
// the discovery port and listens on the same port; what it hears fills the
// peer table, which the front end sees through "peers-updated".

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "core/state/app_state.hpp"
#include "records/discovery.hpp"

namespace corvane {
class AppHandle;
}

namespace corvane::discovery {

inline constexpr std::chrono::seconds kAnnounceInterval{2};
inline constexpr std::chrono::seconds kExpiryCheckInterval{1};
inline constexpr std::chrono::milliseconds kReceiveErrorPause{500};
inline constexpr std::chrono::seconds kShareTickInterval{1};
// Outgoing files of this size or more travel in chunks and can resume; those
// are paused when their peer is lost, smaller ones are left to finish or fail.
inline constexpr std::uint64_t kPauseOnLossMinBytes = 104'857'600;

// Work that other areas do when discovery hears of a peer or ticks. Each
// hook must return at once (start a task for anything longer); an empty hook
// is skipped.
struct DiscoveryHooks {
  // A trust revocation waits for this peer, whose port is known: deliver it
  // and drop it from the pending set once the peer accepted it.
  std::function<void(const PeerInfo&)> send_pending_revocation;
  // Outgoing messages to this peer wait as "pending": send them.
  std::function<void(const PeerInfo&)> flush_pending_for_peer;
  // Once a second: send a pending file-manager share to its device.
  std::function<void()> send_context_share;
};

// Binds the discovery socket (SO_REUSEADDR, SO_BROADCAST, 0.0.0.0 at the
// state's discovery port) and runs announcing, receiving, expiry and the
// share tick for as long as the runtime runs. When the port cannot be bound
// it writes one line to standard error and returns: then nothing is
// announced, received or expired. Spawn it on the runtime; its tasks share
// a strand, so the socket is never used from two threads at once.
boost::asio::awaitable<void> discovery_loop(AppHandle& app, std::shared_ptr<AppState> state, DiscoveryHooks hooks);

// Sends one announcement of this device (build_announce) to every broadcast
// address at the discovery port. Send failures are ignored.
boost::asio::awaitable<void> send_announcement(boost::asio::ip::udp::socket& socket, const AppState& state);

// Emits "peers-updated" with the table sorted by nickname (byte order).
// Whoever changes the peer table calls it after unlocking.
void emit_peers_updated(AppHandle& app, AppState& state);

// The pending work of a peer that was just heard: its trust revocation
// (only with a known port) and its queued messages.
void on_peer_heard(AppState& state, const DiscoveryHooks& hooks, const PeerInfo& peer);

// A lost peer's outgoing chunked uploads that are sending are paused, so they
// resume instead of failing; each paused message is emitted with
// "chat-message" and "transfer".
void pause_peer_transfers(AppHandle& app, AppState& state, std::string_view peer_id);

}  // namespace corvane::discovery
