// Sends datagrams at a discovery port, for the namespace tests.
//   discovery_flood flood TARGET OWN_ID COUNT MS   COUNT datagrams spread over MS
//   discovery_flood once TARGET ID NICKNAME [N]    a valid announcement, N times
//                                                  50 ms apart (default once)
//   discovery_flood ask OWN_ADDRESS TARGET ID NICKNAME EXPECTED_ID
//                                                  announces itself from its own
//                                                  address and port, bound so no
//                                                  broadcast reaches it; 0 once an
//                                                  announcement of EXPECTED_ID comes
//                                                  straight back
// The flood mixes what a listener must refuse (junk, other apps, the
// listener's own id, oversized and cut-looking datagrams, incomplete
// records) with one valid announcement of "flood-peer" repeated unchanged.
#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "records/discovery.hpp"

using namespace corvane;
namespace asio = boost::asio;
using asio::ip::udp;

namespace {

std::string announce(std::string id, std::string nickname, std::string ip = "", std::string app = "corvane") {
  return announce_to_json(Announce{.app = std::move(app),
                                   .v = 1,
                                   .id = std::move(id),
                                   .nickname = std::move(nickname),
                                   .ip = std::move(ip),
                                   .port = 50000,
                                   .ts = 1,
                                   .platform = "linux"});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: discovery_flood flood TARGET OWN_ID COUNT MS | once TARGET ID NICKNAME\n";
    return 2;
  }
  const std::string mode = argv[1];
  asio::io_context io;
  if (mode == "ask") {
    if (argc != 7) return 2;
    udp::socket own(io, udp::endpoint(asio::ip::make_address_v4(argv[2]), 47810));
    const udp::endpoint to(asio::ip::make_address_v4(argv[3]), 47810);
    own.send_to(asio::buffer(announce(argv[4], argv[5])), to);
    std::string buffer(4097, '\0');
    for (;;) {
      // Bounded, so a listener that never answers fails the test instead of
      // hanging it.
      pollfd readable{.fd = own.native_handle(), .events = POLLIN, .revents = 0};
      if (::poll(&readable, 1, 5000) != 1) return 1;
      udp::endpoint from;
      boost::system::error_code rec;
      const std::size_t n = own.receive_from(asio::buffer(buffer), from, 0, rec);
      if (rec) return 1;
      auto heard = read_announce(std::string_view(buffer.data(), n));
      if (heard && heard->id == argv[6]) return 0;
    }
  }
  udp::socket socket(io, udp::v4());
  const udp::endpoint target(asio::ip::make_address_v4(argv[2]), 47810);
  boost::system::error_code ec;

  if (mode == "once") {
    const int times = argc > 5 ? std::stoi(argv[5]) : 1;
    for (int i = 0; i < times; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      socket.send_to(asio::buffer(announce(argv[3], argv[4])), target, 0, ec);
      if (ec) return 1;
    }
    return 0;
  }
  if (argc != 6) return 2;
  const std::string own_id = argv[3];
  const int count = std::stoi(argv[4]);
  const auto span = std::chrono::milliseconds(std::stoi(argv[5]));

  std::string cut = announce("cut-peer", "");
  cut.insert(cut.find("\"nickname\":\"") + 12, std::string(4096 - cut.size(), 'c'));
  cut += std::string(100, 'x');  // its first 4096 bytes are a valid announcement
  const std::string kinds[] = {
      std::string("\x01\x02garbage\xff", 11),
      "[1,2,3]",
      announce("other-app", "Other", "", "lanchat"),
      announce(own_id, "Forged"),
      announce("huge-peer", std::string(5000, 'h')),
      cut,
      announce("flood-peer", "Flood"),
      R"({"app":"corvane","v":1,"id":"no-port","nickname":"n","ip":"","ts":0})",
  };
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    socket.send_to(asio::buffer(kinds[i % 8]), target, 0, ec);
    if (ec) ++failed;
    if (i % 100 == 99) std::this_thread::sleep_until(start + span * (i + 1) / count);
  }
  std::cout << "sent " << count - failed << " of " << count << " in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms\n";
  return failed == count ? 1 : 0;
}
