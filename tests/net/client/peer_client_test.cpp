#include "net/client/peer_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/client/test_server.hpp"
#include "records/base64.hpp"
#include "support/temp_dir.hpp"

namespace corvane::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::TestAnswer;
using testing::TestHttpServer;

HttpClientSettings general() { return HttpClientSettings{std::chrono::milliseconds(8000), std::nullopt, false}; }

struct ClientTest : ::testing::Test {
  asio::io_context io;

  HttpResult run(const PeerHttpClient& client, HttpRequest request) {
    return testing::run_task(io, client.send(std::move(request)));
  }
  HttpResult post(const PeerHttpClient& client, std::uint16_t port, std::string body) {
    return testing::run_task(io, client.post_json("127.0.0.1", port, "/api/message", std::move(body)));
  }
};

TEST_F(ClientTest, PostsJsonAndReturnsStatusAndBody) {
  struct Case {
    unsigned status;
    std::string body;
    bool success;
  };
  const Case cases[] = {{200, R"({"ok":true})", true}, {204, "", true},        {299, "x", true},
                        {404, "not here", false},      {500, "broken", false}, {302, "", false}};
  for (const auto& c : cases) {
    TestHttpServer server(io.get_executor(), [&](const testing::RecordedRequest&) {
      return TestAnswer{.status = c.status, .body = c.body, .content_type = "text/plain"};
    });
    const PeerHttpClient client(general());
    auto result = post(client, server.port(), R"({"text":"你好"})");
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->success(), c.success) << c.status;
    EXPECT_EQ(result->body, c.body);
    EXPECT_EQ(result->header("content-type"), "text/plain");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/message");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(std::string(R"({"text":"你好"})").size()));
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(requests[0].body, R"({"text":"你好"})");
  }
}

TEST_F(ClientTest, GetAndHeadOnlyAnswers) {
  TestHttpServer server(io.get_executor(), [](const testing::RecordedRequest&) {
    return TestAnswer{.status = 200, .body = std::string(100000, 'z')};
  });
  const PeerHttpClient client(general());
  auto got = testing::run_task(io, client.get("127.0.0.1", server.port(), "/api/info?x=1"));
  ASSERT_TRUE(got) << got.error().describe();
  EXPECT_EQ(got->body.size(), 100000u);

  HttpRequest request{.method = HttpMethod::Post, .host = "127.0.0.1", .port = server.port(), .target = "/api/x"};
  request.read_body = false;
  auto head_only = run(client, std::move(request));
  ASSERT_TRUE(head_only) << head_only.error().describe();
  EXPECT_EQ(head_only->status, 200u);
  EXPECT_TRUE(head_only->body.empty());

  // A host name is resolved first.
  auto named = testing::run_task(io, client.get("localhost", server.port(), "/"));
  ASSERT_TRUE(named) << named.error().describe();

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].header("Host"), "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/info?x=1");
  EXPECT_FALSE(requests[0].header("Content-Length"));
  EXPECT_EQ(requests[1].header("Content-Length"), "0");
}

TEST_F(ClientTest, ConnectionRefusedAndNoPortFailBeforeSending) {
  const PeerHttpClient client(general());
  const auto port = testing::closed_port();
  auto refused = post(client, port, "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, HttpStage::Connect);
  EXPECT_TRUE(refused.error().never_sent());
  EXPECT_FALSE(refused.error().timed_out);
  EXPECT_EQ(refused.error().describe(), "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");

  auto no_port = post(client, 0, "{}");
  ASSERT_FALSE(no_port);
  EXPECT_EQ(no_port.error().stage, HttpStage::Connect);
}

// A loopback listener that never accepts. With a backlog of 0 and fillers
// its accept queue is full and it drops further connection attempts, so a
// connect hangs without anything leaving the machine; with room in its
// queue connections complete, but nothing ever reads them.
struct IdleListener {
  int listener = -1;
  std::vector<int> fillers;
  std::uint16_t port = 0;

  IdleListener(int backlog, int filler_count) {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, backlog);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    for (int i = 0; i < filler_count; ++i) {
      int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers.push_back(s);
    }
    if (filler_count > 0) ::usleep(50000);
  }
  ~IdleListener() {
    for (int s : fillers) ::close(s);
    ::close(listener);
  }
};

TEST_F(ClientTest, TimeOuts) {
  // Connect time-out.
  {
    const IdleListener full(0, 4);
    const PeerHttpClient client(HttpClientSettings{300ms, std::nullopt, false});
    HttpRequest request{.method = HttpMethod::Post, .host = "127.0.0.1", .port = full.port, .target = "/api/message"};
    request.timeout = 5s;  // only a safety net
    const auto start = std::chrono::steady_clock::now();
    auto result = run(client, std::move(request));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, HttpStage::Connect) << result.error().describe();
    EXPECT_TRUE(result.error().timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }

  TestHttpServer hanging(io.get_executor(), [](const testing::RecordedRequest&) { return TestAnswer::hang(); });
  // Read time-out of the transfer client.
  {
    const PeerHttpClient client(HttpClientSettings{8000ms, 200ms, false});
    auto result = post(client, hanging.port(), "{}");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, HttpStage::Receive);
    EXPECT_TRUE(result.error().timed_out);
    EXPECT_FALSE(result.error().never_sent());
  }
  // The per-request limit on a client without a read time-out.
  {
    const PeerHttpClient client(general());
    auto result = testing::run_task(io, client.get("127.0.0.1", hanging.port(), "/api/info", 250ms));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, HttpStage::Receive);
    EXPECT_TRUE(result.error().timed_out);
  }
  // A read time-out limits each wait, not the whole answer.
  {
    TestHttpServer slow(io.get_executor(), [](const testing::RecordedRequest&) { return TestAnswer{.delay = 150ms}; });
    const PeerHttpClient client(HttpClientSettings{8000ms, 400ms, false});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(post(client, slow.port(), "{}"));
  }
}

TEST_F(ClientTest, ConnectionClosedWithoutAnswer) {
  TestHttpServer closing(io.get_executor(), [](const testing::RecordedRequest&) { return TestAnswer::close(); });
  const PeerHttpClient client(general());
  auto result = post(client, closing.port(), "{}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, HttpStage::Receive);
  EXPECT_FALSE(result.error().timed_out);
  EXPECT_EQ(closing.request_count(), 1u);
}

// A run of requests shares one kept connection while the peer keeps it
// open, and goes on over a new one when the peer closes it, between two
// requests or under one.
TEST_F(ClientTest, KeptConnectionServesARunAndIsReopenedWhenClosed) {
  const TestAnswer keep{.keep_open = true};
  struct Case {
    const char* name;
    std::vector<TestAnswer> answers;    // the server's, in the order requests arrive
    std::size_t sends;                  // requests the run makes
    std::vector<unsigned> connections;  // the connection each arriving request came on
  };
  const Case cases[] = {
      {"kept open", {keep, keep, keep}, 3, {1, 1, 1}},
      {"closed by an answer", {keep, TestAnswer::ok(), keep}, 3, {1, 1, 2}},
      {"dropped under a request", {keep, TestAnswer::close(), keep}, 2, {1, 1, 2}},
  };
  for (const auto& c : cases) {
    std::size_t next = 0;
    TestHttpServer server(io.get_executor(), [&](const testing::RecordedRequest&) {
      return next < c.answers.size() ? c.answers[next++] : keep;
    });
    const PeerHttpClient client(general());
    PeerConnection connection(client);
    for (std::size_t i = 0; i < c.sends; ++i) {
      auto result = testing::run_task(io, connection.send([&] {
        HttpRequest r{
            .method = HttpMethod::Post, .host = "127.0.0.1", .port = server.port(), .target = "/api/upload/chunk"};
        r.body = json_body(R"({"n":)" + std::to_string(i) + "}");
        r.read_body = false;
        return r;
      }));
      ASSERT_TRUE(result) << c.name << ": " << result.error().describe();
      EXPECT_EQ(result->status, 200u) << c.name;
    }
    std::vector<unsigned> seen;
    for (const auto& r : server.requests()) seen.push_back(r.connection);
    EXPECT_EQ(seen, c.connections) << c.name;
  }
}

// Pieces handed out one by one, with a pause between them.
class PiecesBody final : public RequestBody {
 public:
  PiecesBody(std::vector<std::string> pieces, std::uint64_t declared)
      : pieces_(std::move(pieces)), declared_(declared) {}
  std::uint64_t size() const override { return declared_; }
  std::string content_type() const override { return "application/octet-stream"; }
  asio::awaitable<std::expected<std::string_view, std::string>> next() override {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, 5ms);
    co_await timer.async_wait(asio::use_awaitable);
    if (index_ == pieces_.size()) co_return std::string_view{};
    if (pieces_[index_] == "!") co_return std::unexpected(std::string("disk gone"));
    co_return std::string_view(pieces_[index_++]);
  }

 private:
  std::vector<std::string> pieces_;
  std::uint64_t declared_;
  std::size_t index_ = 0;
};

TEST_F(ClientTest, StreamedBodies) {
  TestHttpServer server(io.get_executor(), nullptr);
  const PeerHttpClient client(general());
  auto request = [&](std::vector<std::string> pieces, std::uint64_t declared) {
    HttpRequest r{.method = HttpMethod::Post, .host = "127.0.0.1", .port = server.port(), .target = "/api/upload"};
    r.headers = {{"x-lan-file-name", "a%20b.txt"}};
    r.body = std::make_unique<PiecesBody>(std::move(pieces), declared);
    return run(client, std::move(r));
  };

  auto whole = request({"abc", std::string(70000, 'd'), "e"}, 70004);
  ASSERT_TRUE(whole) << whole.error().describe();
  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "abc" + std::string(70000, 'd') + "e");
  EXPECT_EQ(got[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(got[0].header("x-lan-file-name"), "a%20b.txt");

  auto short_body = request({"abc"}, 10);
  ASSERT_FALSE(short_body);
  EXPECT_EQ(short_body.error().stage, HttpStage::Body);
  EXPECT_EQ(short_body.error().describe(), "cannot send request to http://127.0.0.1:" + std::to_string(server.port()) +
                                               "/api/upload: body ended after 3 of 10 bytes");

  auto long_body = request({"abc", "def"}, 4);
  ASSERT_FALSE(long_body);
  EXPECT_EQ(long_body.error().stage, HttpStage::Body);

  auto failing = request({"abc", "!"}, 6);
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().causes, std::vector<std::string>{"disk gone"});
}

// A file sent as the stretches given, each checked by the client against
// the declared length.
class StretchesBody final : public RequestBody {
 public:
  StretchesBody(int fd, std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches, std::uint64_t declared)
      : fd_(fd), stretches_(std::move(stretches)), declared_(declared) {}
  std::uint64_t size() const override { return declared_; }
  std::string content_type() const override { return "application/octet-stream"; }
  asio::awaitable<std::expected<std::string_view, std::string>> next() override {
    co_return std::unexpected(std::string("bytes asked of a file body"));
  }
  bool sends_from_file() const override { return true; }
  asio::awaitable<std::expected<FileStretch, std::string>> next_stretch() override {
    if (index_ == stretches_.size()) co_return FileStretch{fd_, 0, 0};
    const auto [offset, length] = stretches_[index_++];
    co_return FileStretch{fd_, offset, length};
  }
  std::string stretch_cut_short(std::uint64_t at) override { return "file ends at " + std::to_string(at); }

 private:
  int fd_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches_;
  std::uint64_t declared_;
  std::size_t index_ = 0;
};

// A body that is a file goes from the file into the socket: larger than the
// socket takes at once, in the order of its stretches, and it fails when the
// file ends inside a stretch or the peer stops taking bytes.
TEST_F(ClientTest, BodiesSentFromAFile) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  test_support::TempDir dir("peer-client-file");
  std::string content(12 * MiB, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) % 251);
  const auto path = dir / "body.bin";
  {
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_EQ(::write(out, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(out);
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);

  TestHttpServer server(io.get_executor(), nullptr);
  // Connections complete but nothing reads them: the body fills the socket
  // buffers and stops.
  const IdleListener stuck(8, 0);
  struct Case {
    const char* name;
    std::uint16_t port;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches;
    std::uint64_t declared;
    std::string body;  // what the server got; empty when the request fails
    HttpStage stage;
    bool timed_out;
    std::string cause;
  };
  const Case cases[] = {
      {"whole file", server.port(), {{0, 5 * MiB}, {5 * MiB, 7 * MiB}}, 12 * MiB, content, {}, false, {}},
      {"stretches out of order",
       server.port(),
       {{6 * MiB, 6 * MiB}, {0, 6 * MiB}},
       12 * MiB,
       content.substr(6 * MiB) + content.substr(0, 6 * MiB),
       {},
       false,
       {}},
      {"file ends inside a stretch",
       server.port(),
       {{10 * MiB, 4 * MiB}},
       4 * MiB,
       {},
       HttpStage::Body,
       false,
       "file ends at " + std::to_string(12 * MiB)},
      {"longer than declared", server.port(), {{0, 2 * MiB}}, MiB, {}, HttpStage::Body, false, {}},
      {"peer stops reading", stuck.port, {{0, 12 * MiB}}, 12 * MiB, {}, HttpStage::Send, true, {}},
  };
  for (const auto& c : cases) {
    const auto before = server.request_count();
    const PeerHttpClient client(HttpClientSettings{2000ms, 300ms, false});
    HttpRequest r{.method = HttpMethod::Post, .host = "127.0.0.1", .port = c.port, .target = "/api/upload"};
    r.body = std::make_unique<StretchesBody>(fd, c.stretches, c.declared);
    r.timeout = 10s;  // only a safety net
    auto result = run(client, std::move(r));
    if (!c.body.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().describe();
      const auto got = server.requests();
      ASSERT_EQ(got.size(), before + 1) << c.name;
      EXPECT_TRUE(got.back().body == c.body) << c.name << ": " << got.back().body.size() << " bytes";
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().stage, c.stage) << c.name << ": " << result.error().describe();
    EXPECT_EQ(result.error().timed_out, c.timed_out) << c.name << ": " << result.error().describe();
    if (!c.cause.empty()) {
      EXPECT_EQ(result.error().causes, std::vector<std::string>{c.cause}) << c.name;
    }
  }
  ::close(fd);
}

TEST_F(ClientTest, RefusesUnsafeRequestsBeforeConnecting) {
  TestHttpServer server(io.get_executor(), nullptr);
  const PeerHttpClient client(general());
  std::vector<HttpRequest> bad;
  bad.push_back({.host = "127.0.0.1", .port = server.port(), .target = "/a\r\nX-Evil: 1"});
  bad.push_back({.host = "127.0.0.1", .port = server.port(), .target = "api"});
  bad.push_back({.host = "127.0.0.1", .port = server.port(), .target = "/", .headers = {{"x-name", "a\r\nX-Evil: 1"}}});
  bad.push_back({.host = "127.0.0.1", .port = server.port(), .target = "/", .headers = {{"bad name", "v"}}});
  for (auto& r : bad) {
    auto result = run(client, std::move(r));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, HttpStage::Request);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ClientTest, ThroughAProxy) {
  TestHttpServer proxy(io.get_executor(), nullptr);
  ProxySettings settings{.host = "127.0.0.1", .port = proxy.port(), .authorization = "Basic dTpw", .no_proxy = {}};
  // Nothing listens at the peer's address: only the proxy is ever contacted.
  const PeerHttpClient client(HttpClientSettings{8000ms, std::nullopt, true}, settings);
  auto result = testing::run_task(io, client.post_json("192.0.2.7", 47811, "/api/message", "{}"));
  ASSERT_TRUE(result) << result.error().describe();
  auto got = proxy.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "http://192.0.2.7:47811/api/message");
  EXPECT_EQ(got[0].header("host"), "192.0.2.7:47811");
  EXPECT_EQ(got[0].header("proxy-authorization"), "Basic dTpw");

  // Settings without proxy use ignore a given proxy.
  const PeerHttpClient direct(HttpClientSettings{8000ms, std::nullopt, false}, settings);
  EXPECT_FALSE(direct.proxy());
}

// Uploads go straight to the peer and give up on a response stalled for a minute.
TEST(ClientSettings, TransferClient) {
  EXPECT_EQ(kTransferClient.read_timeout, std::chrono::milliseconds(60000));
  EXPECT_FALSE(kTransferClient.use_proxy);
}

TEST(Proxy, ParsesUrlsAndChoosesHosts) {
  auto p = parse_proxy_url("http://us%40r:p%3Ass@proxy.lan:3128/", " .corp.example, 10.0.0.9 ");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->host, "proxy.lan");
  EXPECT_EQ(p->port, 3128);
  EXPECT_EQ(p->authorization, "Basic " + base64_encode("us@r:p:ss"));
  EXPECT_EQ(p->no_proxy, (std::vector<std::string>{"corp.example", "10.0.0.9"}));

  auto bare = parse_proxy_url("proxy.lan");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->port, 80);
  EXPECT_TRUE(bare->authorization.empty());

  for (const char* unusable :
       {"", "socks5://proxy:1080", "https://proxy:443", "http://proxy:0", "http://proxy:99999", "http://:8080"}) {
    EXPECT_FALSE(parse_proxy_url(unusable)) << unusable;
  }

  struct Case {
    const char* host;
    bool proxied;
  };
  for (auto [host, proxied] :
       {Case{"192.168.1.4", true}, Case{"10.0.0.9", false}, Case{"a.corp.example", false}, Case{"corp.example", false},
        Case{"xcorp.example", true}, Case{"127.0.0.1", false}, Case{"localhost", false}}) {
    EXPECT_EQ(proxy_applies(*p, host), proxied) << host;
  }
  auto all = parse_proxy_url("proxy:8080", "*");
  EXPECT_FALSE(proxy_applies(*all, "192.168.1.4"));
}

TEST(StatusText, CodesAndReasonPhrases) {
  EXPECT_EQ(http_status_text(200), "200 OK");
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(409), "409 Conflict");
  EXPECT_EQ(http_status_text(413), "413 Content Too Large");
  EXPECT_EQ(http_status_text(422), "422 Unprocessable Content");
  EXPECT_EQ(http_status_text(502), "502 Bad Gateway");
  EXPECT_EQ(http_status_text(418), "418 <unknown status code>");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace corvane::net
