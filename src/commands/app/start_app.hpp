#pragma once

// start_app: applies the nickname and receive folder the front end chose,
// saves them, and on the first successful call of the process brings the
// device onto the network.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatch/dispatcher.hpp"
#include "net/discovery/discovery.hpp"
#include "net/server/server_context.hpp"

namespace corvane {

// The peer HTTP service takes the first of these that can be bound.
inline constexpr std::uint16_t kFirstServicePort = 47811;
inline constexpr std::uint16_t kLastServicePort = 47840;

// The services start_app starts once a port is bound, supplied by the areas
// that own them. They all share the one server context of the process,
// made by `server_context` from the first start's command context. Each hook
// returns at once (starting tasks of its own) unless said otherwise; an
// empty hook is skipped.
struct NetworkServices {
  std::function<server::ServerContext(const CommandContext&)> server_context;
  // File transfer: turns the incoming uploads an earlier run left unfinished
  // into paused transfers. Awaited before the HTTP service starts, so no
  // request meets a half-filled session table.
  std::function<boost::asio::awaitable<void>(server::ServerContext)> resume_upload_sessions;
  // File transfer: starts the stalled-receive watchdog.
  std::function<void(server::ServerContext)> watch_stalled_receives;
  // Remote access: starts the watchdog of the remote sessions.
  std::function<void(server::ServerContext)> watch_remote_sessions;
  // Serves the peer HTTP service on the bound listener (serve_peer_http).
  std::function<void(server::ServerContext, boost::asio::ip::tcp::acceptor)> serve_peer_http;
  // What discovery does when it hears a peer.
  std::function<discovery::DiscoveryHooks(server::ServerContext)> discovery_hooks;
};

// Binds 0.0.0.0 on the first port of [first, last] that can be bound and
// listened on; none when every one is taken.
std::optional<boost::asio::ip::tcp::acceptor> bind_service_port(const boost::asio::any_io_executor& ex,
                                                                std::uint16_t first, std::uint16_t last);

// The start_app command: SelfInfo, or the translated refusal. The nickname
// and folder part runs on every call; the network part once per process
// (the state's started flag), and a call that finds no free port clears the
// flag again so a later call retries.
boost::asio::awaitable<CommandResult> start_app(CommandContext ctx, std::string nickname,
                                                std::optional<std::string> download_dir,
                                                std::shared_ptr<const NetworkServices> services);

}  // namespace corvane
