// The preview proxy between two services on loopback sockets: the visitor's
// proxy fetches from the owner's file route and passes the answer through.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <thread>

#include "common/util/percent.hpp"
#include "http_client.hpp"
#include "net/server/remote/preview_proxy.hpp"
#include "remote/device.hpp"

namespace corvane::server {
namespace {

using namespace testing;

constexpr std::string_view kToken = "6e1b7f0a-52f4-4c8e-9d0b-3b1d2a9c8e71";

// Two running devices joined by one token: the owner holds it in a granted session, the visitor in
// the matching RemoteGrant. through_proxy() asks the visitor and direct() asks the owner, so one
// answer can be held against the other.
struct PreviewProxy : ::testing::Test {
  Device owner;
  Device visitor;
  // Initialised from the owner's folder, so it has to stay declared after owner.
  fs::path file = owner.f.dir.path / "shared" / "clip.mov";
  std::string content;

  PreviewProxy() {
    for (int i = 0; i < 5000; ++i) content.push_back(static_cast<char>('a' + i % 26));
    write_file(file, content);
    owner.f.state->remote.granted_sessions.put("visitor", GrantedSession{.token = std::string(kToken),
                                                                         .peer_name = "V",
                                                                         .ip = "127.0.0.1",
                                                                         .roots = {fs::canonical(file.parent_path())},
                                                                         .port = visitor.address.port()});
    visitor.f.state->remote.remote_sessions.put(
        "owner",
        RemoteGrant{.peer_name = "O", .ip = "127.0.0.1", .token = std::string(kToken), .port = owner.address.port()});
  }

  std::string preview_target(std::string_view secret) {
    const std::string url = remote_preview_url(visitor.address.port(), "owner", file.string(), secret);
    // The request line takes a path and query, so scheme, host and port are cut off in front of
    // "/api/".
    return url.substr(url.find("/api/"));
  }
  Reply through_proxy(std::string range, std::string_view secret) {
    Client c(visitor.address);
    c.set_host("127.0.0.1:" + std::to_string(visitor.address.port()));
    return c.request("GET", preview_target(secret), "", "", range.empty() ? "" : "Range: " + range + "\r\n");
  }
  Reply direct(std::string range) {
    Client c(owner.address);
    c.set_host("127.0.0.1:" + std::to_string(owner.address.port()));
    const std::string target = "/api/access/download?token=" + util::percent_encode(kToken) +
                               "&path=" + util::percent_encode(file.string()) + "&preview=1";
    return c.request("GET", target, "", "", range.empty() ? "" : "Range: " + range + "\r\n");
  }
};

TEST_F(PreviewProxy, RangesPassThroughByteForByte) {
  // The file has 5000 bytes: "bytes=4990-" leaves ten, "bytes=-9000" asks for more than there is,
  // and "bytes=5000-" starts one past the last byte. Whatever the owner answers to these is what
  // the proxy has to repeat.
  const std::string secret = visitor.f.state->remote.preview_secret;
  for (std::string range : {"", "bytes=0-1023", "bytes=4990-", "bytes=-500", "bytes=-9000", "bytes=0-999999",
                            "bytes=5000-", "bytes=0-9,20-29", "bytes=+5-9"}) {
    const auto want = direct(range);
    const auto got = through_proxy(range, secret);
    EXPECT_EQ(got.status, want.status) << range;
    EXPECT_EQ(got.body, want.body) << range;
    EXPECT_EQ(got.header(http::field::content_range), want.header(http::field::content_range)) << range;
    EXPECT_EQ(got.header(http::field::content_type), "video/quicktime");
    EXPECT_EQ(got.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(got.header("content-security-policy"), "sandbox");
    EXPECT_EQ(got.header(http::field::access_control_allow_origin), "");
  }
  // Comparing two answers would not notice both being wrong alike, so one range is checked against
  // the known content: 100 to 199 inclusive is 100 bytes.
  EXPECT_EQ(through_proxy("bytes=100-199", secret).body, content.substr(100, 100));
}

TEST_F(PreviewProxy, RefusesCallersWithoutTheSecretOrThisHost) {
  EXPECT_EQ(through_proxy("", "").status, 403u);
  EXPECT_EQ(through_proxy("", "0123").status, 403u);
  // A page that rebinds a name of its own to 127.0.0.1 sends that name.
  Client c(visitor.address);
  c.set_host("evil.example:" + std::to_string(visitor.address.port()));
  // The secret is the right one here, so the refusal comes from the Host header alone.
  EXPECT_EQ(c.request("GET", preview_target(visitor.f.state->remote.preview_secret), "", "").status, 403u);
}

TEST_F(PreviewProxy, EndsOfTheGrantShowAsStatuses) {
  const std::string secret = visitor.f.state->remote.preview_secret;
  // The steps build on each other. First the owner forgets the session while the visitor still
  // holds its grant, so the owner's refusal surfaces as 404.
  owner.f.state->remote.granted_sessions.erase("visitor");
  EXPECT_EQ(through_proxy("", secret).status, 404u);
  // Now the grant names port 1, where the owner is not listening, so the fetch itself fails and
  // gives 502.
  visitor.f.state->remote.remote_sessions.put(
      "owner", RemoteGrant{.peer_name = "O", .ip = "127.0.0.1", .token = "t", .port = 1});
  EXPECT_EQ(through_proxy("", secret).status, 502u);
  // Without a grant the visitor has no address or token to fetch with, and answers 403.
  visitor.f.state->remote.remote_sessions.erase("owner");
  EXPECT_EQ(through_proxy("", secret).status, 403u);
}

}  // namespace
}  // namespace corvane::server
