// One discovery instance for the namespace tests: an in-memory state with the
// given id and nickname runs discovery_loop until it is killed, and every
// "peers-updated" replaces OUT/peers: the running count of the event on the
// first line, its payload on the second. Usage: discovery_node ID NICKNAME OUT
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "common/util/atomic_file.hpp"
#include "core/events/event_hub.hpp"
#include "net/discovery/discovery.hpp"
#include "test_app.hpp"

using namespace corvane;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: discovery_node ID NICKNAME OUT\n";
    return 2;
  }
  const fs::path out = argv[3];
  fs::create_directories(out / "data");

  boost::asio::io_context io;
  testing::TestApp app(io.get_executor());
  auto state = test_support::make_state(test_support::state_config(argv[1], argv[2]), out / "data", out / "recv",
                                        io.get_executor());
  state->started = true;

  std::mutex write_mutex;
  int events = 0;
  app.events().listen("peers-updated", [&](std::string_view payload) {
    std::lock_guard lock(write_mutex);
    ++events;
    (void)util::write_file_atomic(out / "peers", std::to_string(events) + "\n" + std::string(payload));
  });

  boost::asio::co_spawn(io, discovery::discovery_loop(app, state, {}), boost::asio::detached);
  boost::asio::post(io, [&] { (void)util::write_file_atomic(out / "ready", "1"); });
  std::thread second([&io] { io.run(); });
  io.run();
  second.join();
  return 0;
}
