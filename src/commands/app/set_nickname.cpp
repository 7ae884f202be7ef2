/*
 * Saves the checked nickname before touching the network, then sends one announcement from a
 * temporary UDP socket, so a socket failure leaves the new name in place.
 */
#include "commands/app/set_nickname.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>

#include "commands/app/app_settings.hpp"
#include "core/state/app_state.hpp"
#include "net/discovery/discovery.hpp"

namespace corvane {

namespace asio = boost::asio;
using asio::ip::udp;

asio::awaitable<CommandResult> set_nickname(CommandContext ctx, std::string nickname) {
  auto state = ctx.state;
  auto checked = checked_nickname(nickname);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  state->settings.set_nickname(std::move(*checked));
  save_config(*state);

  udp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  // Port 0 lets the system pick a free port, so the bind cannot clash with a port already in use.
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (!ec) {
    boost::system::error_code ignored;
    // Sends to a broadcast address need this option.
    socket.set_option(asio::socket_base::broadcast(true), ignored);
    co_await discovery::send_announcement(socket, *state);
  }
  co_return json_result(state->build_self_info());
}

}  // namespace corvane
