/*
 * Applies and saves the settings, then claims a service port and starts the network side once. The
 * settings are saved before the started flag is tested, so repeated calls still change them. The
 * flag is exchanged atomically, which lets a single caller through when calls overlap. Discovery
 * starts last, after the HTTP hook has been given the listener.
 */
#include "commands/app/start_app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/app/app_settings.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/text.hpp"
#include "core/app/app_handle.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

namespace asio = boost::asio;
using asio::ip::tcp;

std::optional<tcp::acceptor> bind_service_port(const asio::any_io_executor& ex, std::uint16_t first,
                                               std::uint16_t last) {
  // The counter is wider than a port so that a last of 65535 ends the loop at 65536; a 16-bit
  // counter would wrap to 0 and never stop.
  for (std::uint32_t port = first; port <= last; ++port) {
    tcp::acceptor acceptor(ex);
    boost::system::error_code ec;
    acceptor.open(tcp::v4(), ec);
    // Lets a restarted instance take its port back from connections still
    // in TIME_WAIT; a port another program listens on stays refused.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port)), ec);
    if (!ec) acceptor.listen(tcp::acceptor::max_listen_connections, ec);
    if (!ec) return acceptor;
  }
  return std::nullopt;
}

asio::awaitable<CommandResult> start_app(CommandContext ctx, std::string nickname,
                                         std::optional<std::string> download_dir,
                                         std::shared_ptr<const NetworkServices> services) {
  auto state = ctx.state;
  auto checked = checked_nickname(nickname);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  state->settings.set_nickname(*checked);
  if (download_dir) {
    const std::string text = util::lossy_utf8(*download_dir);
    // This view points into text, which must therefore outlive its use. A blank folder leaves the
    // receive folder unchanged.
    const std::string_view folder = util::trim_white_space(text);
    if (!folder.empty()) {
      auto applied = apply_receive_folder(state->settings, folder);
      if (!applied) co_return std::unexpected(std::move(applied.error()));
    }
  }
  save_config(*state);

  // The network services start once per process.
  if (state->started.exchange(true)) co_return json_result(state->build_self_info());

  AppHandle& app = *ctx.app;
  auto acceptor = bind_service_port(app.runtime(), kFirstServicePort, kLastServicePort);
  if (!acceptor) {
    state->started = false;
    co_return std::unexpected(i18n::translate("backend.server.noHttpPort"));
  }
  boost::system::error_code ec;
  // Read before the acceptor is moved away below, and set before any service starts.
  state->service_port = acceptor->local_endpoint(ec).port();

  // run refers to this static or to services, which the coroutine frame holds, so it stays valid
  // across the co_await.
  static const NetworkServices kNone;
  const NetworkServices& run = services ? *services : kNone;
  const server::ServerContext sctx =
      run.server_context ? run.server_context(ctx) : server::ServerContext{.app = &app, .state = state};
  if (run.resume_upload_sessions) co_await run.resume_upload_sessions(sctx);
  if (run.watch_stalled_receives) run.watch_stalled_receives(sctx);
  if (run.watch_remote_sessions) run.watch_remote_sessions(sctx);
  // Without this hook the acceptor stays here and closes when the coroutine ends.
  if (run.serve_peer_http) run.serve_peer_http(sctx, std::move(*acceptor));
  discovery::DiscoveryHooks hooks = run.discovery_hooks ? run.discovery_hooks(sctx) : discovery::DiscoveryHooks{};
  asio::co_spawn(app.runtime(), discovery::discovery_loop(app, state, std::move(hooks)), asio::detached);

  co_return json_result(state->build_self_info());
}

}  // namespace corvane
