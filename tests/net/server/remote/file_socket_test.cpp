// The owner's file route on a loopback socket, where bodies go from the file
// to the socket in stretches: what the visitor receives when a range ends
// inside a stretch, when the file changes while it is sent, and when a
// tracked download is paused between stretches.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/util/percent.hpp"
#include "http_client.hpp"
#include "remote/device.hpp"
#include "support/wait.hpp"

namespace corvane::server {
namespace {

using namespace testing;

constexpr std::string_view kToken = "3d0c8a51-7b2e-4f69-a1c4-58e9b2d7f013";
constexpr std::size_t MiB = 1024 * 1024;

std::string patterned(std::size_t size) {
  std::string out(size, '\0');
  // Not a multiple of a page or stretch, so a misplaced offset shows.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 4093) % 251);
  return out;
}

struct FileSocket : ::testing::Test {
  Device owner;
  fs::path root = owner.f.dir.path / "shared";

  FileSocket() {
    fs::create_directories(root);
    owner.f.state->remote.granted_sessions.put("visitor", GrantedSession{.token = std::string(kToken),
                                                                         .peer_name = "V",
                                                                         .ip = "127.0.0.1",
                                                                         .roots = {fs::canonical(root)},
                                                                         .port = 1});
  }

  static std::string target(const fs::path& file, std::string_view flags) {
    return "/api/access/download?token=" + util::percent_encode(kToken) +
           "&path=" + util::percent_encode(file.string()) + std::string(flags);
  }
  std::unique_ptr<Client> connect() {
    auto c = std::make_unique<Client>(owner.address);
    c->set_host("127.0.0.1:" + std::to_string(owner.address.port()));
    return c;
  }
  // Sends the request and reads the head; the body bytes read with it are
  // left in `body`.
  static std::uint64_t start(Client& c, const std::string& target, std::string& body) {
    c.write_raw("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string head;
    std::size_t end = std::string::npos;
    while (end == std::string::npos) {
      const auto got = c.read_raw(64 * 1024);
      if (got.empty()) return 0;
      head += got;
      end = head.find("\r\n\r\n");
    }
    body = head.substr(end + 4);
    const auto at = head.find("Content-Length: ");
    return at == std::string::npos ? 0 : std::stoull(head.substr(at + 16));
  }
  // Reads until `want` body bytes are in or the server closes.
  static void read_until(Client& c, std::string& body, std::size_t want) {
    while (body.size() < want) {
      const auto got = c.read_raw(std::min<std::size_t>(want - body.size(), MiB));
      if (got.empty()) return;
      body += got;
    }
  }
  std::vector<std::string> download_statuses() {
    std::vector<std::string> out;
    for (const auto& p : owner.f.app.payloads("shared-download")) out.push_back(nlohmann::json::parse(p)["status"]);
    return out;
  }
};

TEST_F(FileSocket, RangesEndWhereAskedAndTheConnectionGoesOn) {
  const std::string content = patterned(3 * MiB + 4321);
  const fs::path file = root / "clip.mp4";
  write_file(file, content);
  struct Case {
    std::string range;
    std::uint64_t start, length;
  };
  const Case cases[] = {
      {"bytes=100-1049000", 100, 1049000 - 100 + 1},          // ends just past the first stretch
      {"bytes=1048575-1048576", 1048575, 2},                  // across a stretch's edge
      {"bytes=2097000-", 2097000, content.size() - 2097000},  // starts inside the third
      {"bytes=-1", content.size() - 1, 1},
      {"", 0, content.size()},
  };
  // One connection for all of them: a body longer than announced would
  // spill into the next answer's head.
  auto c = connect();
  for (const auto& cs : cases) {
    const std::string extra = cs.range.empty() ? "" : "Range: " + cs.range + "\r\n";
    const auto reply = c->request("GET", target(file, "&preview=1"), "", "", extra);
    EXPECT_EQ(reply.status, cs.range.empty() ? 200u : 206u) << cs.range;
    EXPECT_TRUE(reply.body == content.substr(cs.start, cs.length)) << cs.range;
  }
}

TEST_F(FileSocket, AFileChangedWhileSentEndsAtItsAnnouncedLengthOrCutsTheConnection) {
  struct Case {
    std::string name;
    std::string flags;
    std::size_t final_size;  // the file's size once changed midway
    bool whole;              // the visitor gets every announced byte
    std::string last_status;
  };
  const std::size_t size = 24 * MiB;
  const Case cases[] = {
      {"shrinks.bin", "", 4 * MiB + 17, false, ""},
      {"shrinks-tracked.bin", "&track=1&download_id=s", 4 * MiB + 17, false, "failed"},
      {"grows.bin", "", size + 5 * MiB, true, ""},
      {"grows-tracked.bin", "&track=1&download_id=g", size + 5 * MiB, true, "done"},
  };
  for (const auto& cs : cases) {
    owner.f.app.take_events();
    const fs::path file = root / cs.name;
    const std::string content = patterned(size);
    write_file(file, content);
    auto c = connect();
    std::string body;
    const auto announced = start(*c, target(file, cs.flags), body);
    ASSERT_EQ(announced, size) << cs.name;
    read_until(*c, body, MiB);
    if (cs.final_size < size) {
      fs::resize_file(file, cs.final_size);
    } else {
      std::ofstream(file, std::ios::binary | std::ios::app) << std::string(cs.final_size - size, '+');
    }
    // Past the announced length only when the server cuts the connection.
    read_until(*c, body, cs.whole ? size : size + 1);
    if (cs.whole) {
      EXPECT_EQ(body.size(), size) << cs.name;
      EXPECT_TRUE(body == content) << cs.name;
      // Nothing past the announced length: the connection takes the next request.
      EXPECT_EQ(c->request("GET", target(file, "&preview=1"), "", "", "Range: bytes=0-3\r\n").body,
                content.substr(0, 4))
          << cs.name;
    } else {
      EXPECT_LT(body.size(), size) << cs.name;
      // Bytes sent from the file can still change until the visitor has
      // them, so only those the cut left in it are compared.
      const auto kept = std::min(body.size(), cs.final_size);
      EXPECT_TRUE(body.compare(0, kept, content, 0, kept) == 0) << cs.name;
    }
    if (!cs.last_status.empty()) {
      ASSERT_TRUE(test_support::wait_for(([&] {
        return !download_statuses().empty() && download_statuses().back() != "downloading";
      }))) << cs.name;
      EXPECT_EQ(download_statuses().back(), cs.last_status) << cs.name;
    }
  }
}

TEST_F(FileSocket, APausedDownloadStopsBetweenStretchesAndGoesOnWhereItStopped) {
  const std::size_t size = 96 * MiB;
  const std::string content = patterned(size);
  const fs::path file = root / "big.bin";
  write_file(file, content);
  auto c = connect();
  std::string body;
  ASSERT_EQ(start(*c, target(file, "&track=1&download_id=p"), body), size);
  read_until(*c, body, 2 * MiB);
  auto control = *owner.f.state->remote.shared_downloads.find("p");
  control->paused = true;
  const std::size_t at_pause = body.size();
  // Take what was already on its way, until nothing more comes.
  while (c->pending_bytes(std::chrono::milliseconds(800)) > 0) body += c->read_raw(MiB);
  // At most the stretch under way and what the socket buffers held.
  EXPECT_LT(body.size() - at_pause, 24 * MiB);
  EXPECT_LT(control->received.load(), size);
  EXPECT_TRUE(test_support::wait_for(([&] {
    const auto s = download_statuses();
    return std::find(s.begin(), s.end(), "paused") != s.end();
  })));
  control->paused = false;
  read_until(*c, body, size);
  EXPECT_EQ(body.size(), size);
  EXPECT_TRUE(body == content);
  EXPECT_TRUE(test_support::wait_for(([&] { return download_statuses().back() == "done"; })));
}

}  // namespace
}  // namespace corvane::server
