#include "shell/ui_server.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/assets.hpp"
#include "support/temp_dir.hpp"

namespace corvane::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

const unsigned char kPage[] = "<!doctype html><div id=root></div>";
const unsigned char kScript[] = "console.log(1)";
const Asset kTestAssets[] = {{"/index.html", {kPage, sizeof kPage - 1}},
                             {"/assets/app.js", {kScript, sizeof kScript - 1}}};

// A server with its loop threads, alive for one test. The loop is declared first and so destroyed
// last, after the server that uses it. calls has no lock: tests that make bridge calls keep to the
// default of one thread and read it once the answers are in.
struct Running {
  asio::io_context io;
  std::shared_ptr<UiServer> server;
  std::vector<std::thread> threads;
  std::vector<BridgeCall> calls;

  // Several threads run the loop as in the application, where connections
  // of one server meet on different threads.
  explicit Running(unsigned thread_count = 1, std::chrono::milliseconds idle = std::chrono::seconds(30)) {
    UiServerHooks hooks;
    hooks.idle_timeout = idle;
    // The server keeps using the returned pointer after the call, which works because the table is
    // static; null stands for an unknown path.
    hooks.assets = [](std::string_view p) -> const Asset* {
      for (const auto& a : kTestAssets)
        if (a.path == p) return &a;
      return nullptr;
    };
    // Both answers are JSON text, hence the quotes inside "\"nope\"". The call is recorded before
    // the reply, so a client that holds its result can rely on finding the entry.
    hooks.on_call = [this](BridgeCall call, Responder respond) {
      calls.push_back(call);
      if (call.cmd == "fail")
        respond(false, "\"nope\"");
      else
        respond(true, call.args_json);
    };
    // Port 0 lets the system pick a free one, so clients must ask server->port(). Started before
    // the threads, since io.run() returns at once on a loop without work.
    server = UiServer::start(io, 0, hooks);
    for (unsigned i = 0; i < thread_count; ++i) threads.emplace_back([this] { io.run(); });
  }
  // Stopping the loop makes run() return on each thread. The joins must come before the members
  // go: destroying a joinable std::thread ends the process.
  ~Running() {
    server->stop();
    io.stop();
    for (auto& t : threads) t.join();
  }

  // One request on a new connection. An empty host means the server's own address, while an empty
  // cookie or range is left out. Network errors throw and so fail the test.
  http::response<http::string_body> get(const std::string& target, const std::string& host = {},
                                        const std::string& cookie = {}, const std::string& range = {}) {
    asio::io_context cio;
    beast::tcp_stream s(cio);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(server->port()) : host);
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    if (!range.empty()) req.set(http::field::range, range);
    http::write(s, req);
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res);
    return res;
  }
  std::string cookie() const { return "corvane_ui=" + server->token(); }
};

// The token rules again, this time through sockets and with the token the server made itself.
// Headers are searched for a part only, because the full values hold this run's token or port.
TEST(UiServer, PageNeedsTheTokenAndSetsTheCookie) {
  Running r;
  EXPECT_EQ(r.get("/").result(), http::status::forbidden);
  EXPECT_EQ(r.get("/?token=wrong").result(), http::status::forbidden);
  auto ok = r.get("/?token=" + r.server->token() + "&window=main");
  ASSERT_EQ(ok.result(), http::status::ok);
  EXPECT_EQ(ok.body(), reinterpret_cast<const char*>(kPage));
  EXPECT_NE(std::string(ok[http::field::set_cookie]).find("HttpOnly; SameSite=Strict"), std::string::npos);
  EXPECT_NE(std::string(ok["Content-Security-Policy"]).find("script-src 'self'"), std::string::npos);
  // A foreign Host gets nothing, even with the token (DNS rebinding).
  EXPECT_EQ(r.get("/?token=" + r.server->token(), "evil.example:" + std::to_string(r.server->port())).result(),
            http::status::forbidden);
  EXPECT_EQ(r.get("/assets/app.js").result(), http::status::forbidden);
  auto js = r.get("/assets/app.js", {}, r.cookie());
  EXPECT_EQ(js.result(), http::status::ok);
  EXPECT_EQ(js.body(), "console.log(1)");
  EXPECT_EQ(r.get("/assets/missing.js", {}, r.cookie()).result(), http::status::not_found);
}

TEST(UiServer, LocalFilesWithRanges) {
  Running r;
  test_support::TempDir tmp("ui-asset");
  const std::filesystem::path& dir = tmp.path();
  auto file = dir / "a b.txt";
  std::ofstream(file) << "0123456789";
  // Only the blank is encoded; the folder goes in as it is, so its path must have no characters
  // that a query would read differently.
  const std::string target = "/asset?path=" + std::string(dir) + "/a%20b.txt";
  EXPECT_EQ(r.get(target).result(), http::status::forbidden);
  auto whole = r.get(target, {}, r.cookie());
  EXPECT_EQ(whole.result(), http::status::ok);
  EXPECT_EQ(whole.body(), "0123456789");
  auto part = r.get(target, {}, r.cookie(), "bytes=2-4");
  EXPECT_EQ(part.result(), http::status::partial_content);
  EXPECT_EQ(part.body(), "234");
  EXPECT_EQ(std::string(part[http::field::content_range]), "bytes 2-4/10");
  EXPECT_EQ(r.get(target, {}, r.cookie(), "bytes=20-").result(), http::status::range_not_satisfiable);
  EXPECT_EQ(r.get("/asset?path=" + std::string(dir) + "/none", {}, r.cookie()).result(), http::status::not_found);
  EXPECT_EQ(r.get("/asset?path=" + std::string(dir), {}, r.cookie()).result(), http::status::not_found);
}

// A bridge client. A refused handshake is kept in ec and does not throw, so a test can build one
// and look at ec; connecting, writing and reading do throw.
struct Ws {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::error_code ec;
  Ws(std::uint16_t port, const std::string& cookie, const std::string& origin, const std::string& label = "main") {
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // Captures by reference, which holds because the handshake that calls it runs before this
    // constructor returns.
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/bridge?window=" + label, ec);
  }
  // Takes the next frame as the answer, so no event may be on its way to this client at that time.
  std::string roundtrip(const std::string& frame) {
    ws.write(asio::buffer(frame));
    return read();
  }
  // Waits for one whole message, without a time limit.
  std::string read() {
    beast::flat_buffer b;
    ws.read(b);
    return beast::buffers_to_string(b.data());
  }
};

TEST(UiServer, BridgeChecksCookieAndOrigin) {
  Running r;
  const std::string origin = "http://127.0.0.1:" + std::to_string(r.server->port());
  EXPECT_TRUE(Ws(r.server->port(), "", origin).ec);
  EXPECT_TRUE(Ws(r.server->port(), r.cookie(), "http://evil.example").ec);
  EXPECT_TRUE(Ws(r.server->port(), r.cookie(), "").ec);
  Ws ok(r.server->port(), r.cookie(), origin);
  ASSERT_FALSE(ok.ec) << ok.ec.message();
  EXPECT_EQ(ok.roundtrip(R"({"type":"call","id":7,"cmd":"get_config","args":{"a":1}})"),
            R"({"type":"result","id":7,"ok":true,"value":{"a":1}})");
  EXPECT_EQ(ok.roundtrip(R"({"type":"call","id":8,"cmd":"fail"})"),
            R"({"type":"result","id":8,"ok":false,"error":"nope"})");
  // Exactly two: the refused handshakes above led to no call. The entries are indexed next, so
  // this must stop the test if they are missing.
  ASSERT_EQ(r.calls.size(), 2u);
  // The second call was sent without args and reaches the hook as an empty object.
  EXPECT_EQ(r.calls[1].args_json, "{}");
  EXPECT_EQ(r.calls[0].window, "main");
}

// Any local process may open connections and leave them silent; their
// time-outs must end them one by one, never the process.
TEST(UiServer, ThousandsOfIdleConnectionsTimeOutAndTheServerLives) {
  constexpr int kConnections = 2000;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  // A process may raise its soft limit up to the hard one without privileges.
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  // Both ends of each connection live in this process: 2 * 2000 descriptors, and 100 for
  // everything else.
  if (files.rlim_cur < 2 * kConnections + 100) GTEST_SKIP() << "too few file descriptors";

  // Four threads let time-outs run side by side, and 300 ms replaces the 30 s default that would
  // make the test wait.
  Running r(4, std::chrono::milliseconds(300));
  const tcp::endpoint to(asio::ip::make_address("127.0.0.1"), r.server->port());
  asio::io_context cio;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < kConnections; ++i) {
    idle.emplace_back(cio).connect(to);
    // Some stop in the middle of a request head, some say nothing at all.
    if (i % 2) asio::write(idle.back(), asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
  }
  // Each one is closed by the server: its read ends.
  for (auto& s : idle) {
    char byte;
    beast::error_code ec;
    // Blocks until the server closes. Received data would leave ec clear and fail the check, so a
    // connection must end without an answer.
    s.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  }
  EXPECT_EQ(r.get("/?token=" + r.server->token()).result(), http::status::ok);
}

// Both clients wait for the reply to their listen call before anything is emitted, so no event can
// come too early. An empty label means every window.
TEST(UiServer, EventsReachListeningConnectionsOfTheirLabel) {
  Running r;
  const std::string origin = "http://127.0.0.1:" + std::to_string(r.server->port());
  Ws main(r.server->port(), r.cookie(), origin, "main");
  Ws shot(r.server->port(), r.cookie(), origin, "screenshot");
  EXPECT_NE(main.roundtrip(R"({"type":"call","id":1,"cmd":"plugin:event|listen","args":{"event":"lan-event"}})")
                .find("\"ok\":true"),
            std::string::npos);
  EXPECT_NE(shot.roundtrip(R"({"type":"call","id":1,"cmd":"plugin:event|listen","args":{"event":"lan-event"}})")
                .find("\"ok\":true"),
            std::string::npos);
  // Nobody listens for this one. Frames arrive in order, so the first reads below would show it if
  // it were sent; likewise, 2 as the first frame of shot proves that the event for "main" passed
  // it by.
  r.server->emit("", "not-listened", "1");
  r.server->emit("main", "lan-event", R"({"event":"notice","payload":"hi"})");
  r.server->emit("", "lan-event", "2");
  EXPECT_EQ(main.read(), R"({"type":"event","event":"lan-event","payload":{"event":"notice","payload":"hi"}})");
  EXPECT_EQ(main.read(), R"({"type":"event","event":"lan-event","payload":2})");
  EXPECT_EQ(shot.read(), R"({"type":"event","event":"lan-event","payload":2})");
}

}  // namespace
}  // namespace corvane::shell
