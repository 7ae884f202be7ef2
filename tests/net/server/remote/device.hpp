#pragma once

// Devices serving the remote-access routes on loopback sockets, for the
// tests of the routes and commands that cross between owner and visitor.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>
#include <vector>

#include "net/server/peer_server.hpp"
#include "net/server/remote/owner_routes.hpp"
#include "support.hpp"

namespace corvane::server::testing {

// One device serving the remote-access routes on 127.0.0.1.
struct Device {
  Fixture f;
  tcp::endpoint address;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;

  Device() {
    tcp::acceptor acceptor(f.io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    address = acceptor.local_endpoint();
    f.state->service_port = address.port();
    serve_routes(f.ctx(), std::move(acceptor), Router(remote_access_routes()));
    guard.emplace(f.io.get_executor());
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { f.io.run(); });
  }
  // Runs `task` on the device's threads and waits for it.
  template <class T>
  T await(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(f.io, std::move(task), boost::asio::use_future).get();
  }
  ~Device() {
    f.io.stop();
    for (auto& t : threads) t.join();
  }
};

}  // namespace corvane::server::testing
