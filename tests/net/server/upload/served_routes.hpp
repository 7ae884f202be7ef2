/*
 * Serves a router over real loopback sockets, with worker threads driving the fixture's
 * io_context. The constructor binds the port before the workers start, so the address is known as
 * soon as it returns. The fixture is held by reference and has to outlive this object, whose
 * destructor stops the context and joins the threads.
 */
#pragma once

// A route table served on 127.0.0.1 by a few threads of the fixture's
// runtime for as long as the test runs. Loopback only.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/server/peer_server.hpp"
#include "upload_support.hpp"

namespace corvane::server::testing {

class ServedRoutes {
 public:
  ServedRoutes(Fixture& f, Router router, ServerLimits limits = {}, int threads = 3) : f_(f) {
    // Port 0 lets the system pick a free port, which is read back before the acceptor is moved
    // away.
    tcp::acceptor acceptor(f.io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor.local_endpoint().port();
    serve_routes(f.ctx(), std::move(acceptor), std::move(router), limits);
    // Keeps run() from returning in the workers while no work is pending.
    work_.emplace(f.io.get_executor());
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { f_.io.run(); });
  }
  ~ServedRoutes() {
    work_.reset();
    f_.io.stop();
    for (auto& t : workers_) t.join();
  }
  ServedRoutes(const ServedRoutes&) = delete;
  ServedRoutes& operator=(const ServedRoutes&) = delete;

  unsigned short port() const { return port_; }
  tcp::endpoint endpoint() const { return {boost::asio::ip::make_address("127.0.0.1"), port_}; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  Fixture& f_;
  unsigned short port_ = 0;
  std::vector<std::thread> workers_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
};

}  // namespace corvane::server::testing
