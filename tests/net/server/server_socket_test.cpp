// The serving task over real sockets on 127.0.0.1 (it never broadcasts):
// the route table, the body limits, HEAD, the refusal of web pages, the
// local scripting guard, the share route, streamed bodies and the
// connection caps.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "http_client.hpp"
#include "net/server/message_routes.hpp"
#include "net/server/peer_server.hpp"
#include "support.hpp"

namespace corvane::server {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// A fixture served over a real port by three threads of its own. Member order matters: the
// fixture, which holds the io context, is declared first and so destroyed last, after the work
// guard and the threads that depend on it.
struct Server {
  Fixture f;
  // Raised inside the hook while a request is handled; tests read it only after that request's
  // answer has come back.
  int texts_sent = 0;
  tcp::endpoint address;
  // Keeps run() from returning whenever no work is pending, so the threads stay until stop() is
  // called.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;

  // Without a router this serves the normal peer routes; with one, only the routes given. The
  // hook, the peer and the serving task are all set up before the threads start, so no request can
  // be handled half way through the setup.
  explicit Server(std::optional<Router> router = std::nullopt) {
    // Stores the message in the history instead of passing it on, so a test can see a send both in
    // the counter and in the history.
    f.hooks->send_text = [this](ChatMessage m, PeerInfo) {
      ++texts_sent;
      return ready(f.state->history->upsert_history_message(m));
    };
    // The scripting test below addresses its text to this peer by nickname, as "to":"Ann".
    f.add_peer({.id = "id-1", .nickname = "Ann", .ip = "10.0.0.1", .port = 47812, .last_seen = 1, .platform = "w"});
    // Port 0 lets the system pick a free port, so parallel test runs do not collide. The acceptor
    // already listens here, so a client that connects early waits in the queue.
    tcp::acceptor acceptor(f.io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    // Read before the acceptor is moved into the serving task; afterwards the chosen port could no
    // longer be asked for here.
    address = acceptor.local_endpoint();
    if (router) {
      serve_routes(f.ctx(), std::move(acceptor), std::move(*router));
    } else {
      serve_peer_http(f.ctx(), std::move(acceptor));
    }
    guard.emplace(f.io.get_executor());
    for (int i = 0; i < 3; ++i) threads.emplace_back([this] { f.io.run(); });
  }
  // stop() makes run() return even though the guard still counts as work. The joins must follow
  // before the members go, because destroying a thread that is still joinable ends the program.
  ~Server() {
    f.io.stop();
    for (auto& t : threads) t.join();
  }
};

// Each test gets a server of its own. The server has to be declared first: the reference and the
// client are both initialised from it, and the client is closed before the server stops.
struct SocketTest : ::testing::Test {
  Server server;
  Fixture& f = server.f;
  Client client{server.address};
};

TEST_F(SocketTest, RouteTableOnOneConnection) {
  // Paths match exactly: the slash at the end makes this an unknown path, although /api/health
  // exists.
  auto r = client.request("GET", "/api/health/", "", "");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header(http::field::content_length), "0");
  EXPECT_EQ(r.header(http::field::access_control_allow_origin), "");
  // A known path with the wrong method gives 405 and names the allowed methods, unlike the 404
  // above.
  r = client.request("GET", "/api/message", "", "");
  EXPECT_EQ(r.status, 405u);
  EXPECT_EQ(r.header(http::field::allow), "POST");
  r = client.request("POST", "/", "", "");
  EXPECT_EQ(r.status, 405u);
  // A GET route also lists HEAD, since it answers both.
  EXPECT_EQ(r.header(http::field::allow), "GET,HEAD");
  r = client.request("GET", "/api/health", "", "");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(r.header(http::field::content_type), "application/json");
}

TEST_F(SocketTest, HeadAnswersWithoutABody) {
  auto r = client.request("HEAD", "/api/health", "", "");
  EXPECT_EQ(r.status, 200u);
  // The length GET would have sent: {"ok":true} is 11 bytes, announced here without being sent.
  EXPECT_EQ(r.header(http::field::content_length), "11");
  EXPECT_EQ(r.body, "");
  // A body sent by mistake would arrive within this wait and then be taken for the start of the
  // next answer.
  EXPECT_EQ(client.pending_bytes(200ms), 0u);
  // The next answer on the connection starts cleanly.
  r = client.request("GET", "/api/health", "", "");
  EXPECT_EQ(r.body, R"({"ok":true})");
}

// Builds a valid recall of exactly `total` bytes by filling "pad" with letters. `total` must be at
// least the length of head and tail together, or the unsigned subtraction wraps to a huge count.
std::string recall_of_size(std::size_t total) {
  const std::string head = R"({"id":"x","from":"p","fromName":"n","fromIp":"1.2.3.4","ts":1,"pad":")";
  const std::string tail = R"("})";
  std::string body = head;
  body.append(total - head.size() - tail.size(), 'a');
  body += tail;
  return body;
}

TEST_F(SocketTest, WholeBodiesUpTo64MiB) {
  auto body = recall_of_size(kMaxWholeBody);
  // 64 * 1024 * 1024 = 67,108,864: a body of exactly the limit is still accepted.
  ASSERT_EQ(body.size(), 67'108'864u);
  auto r = client.request("POST", "/api/message/remove", body);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(f.app.events_named("message-removed").size(), 1u);

  // The extra letter goes in before the closing quote and brace, the last two bytes. The JSON
  // stays valid, so only its size can be the reason for the refusal.
  body.insert(body.size() - 2, "a");
  ASSERT_EQ(body.size(), 67'108'865u);
  r = client.request("POST", "/api/message/remove", body);
  EXPECT_EQ(r.status, 413u);
  EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_TRUE(client.closed_by_server());
  // Still the one event of the first request: the refused recall had no effect.
  EXPECT_EQ(f.app.events_named("message-removed").size(), 1u);
}

// A chunked request declares no total length, so the limit can only be noticed while the pieces
// are counted.
TEST_F(SocketTest, ChunkedBodyOverTheLimit) {
  client.write_raw(
      "POST /api/message/remove HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n");
  const auto body = recall_of_size(kMaxWholeBody + 1);
  // Pieces of 1 MiB: the body of 64 MiB plus one byte goes out as 64 full chunks and a last one of
  // a single byte.
  constexpr std::size_t kPiece = 1 << 20;
  boost::system::error_code ec;
  for (std::size_t at = 0; at < body.size() && !ec; at += kPiece) {
    const auto piece = std::string_view(body).substr(at, kPiece);
    std::ostringstream size;
    // A chunk starts with its size in hex, so a full piece is announced as 100000.
    size << std::hex << piece.size() << "\r\n";
    try {
      client.write_raw(size.str());
      client.write_raw(piece);
      client.write_raw("\r\n");
    } catch (const boost::system::system_error& e) {
      ec = e.code();  // the server may stop taking bytes once it has answered
    }
  }
  // The closing empty chunk is written only if every piece was taken; after a failed write the
  // connection accepts no more, but the answer can still be read.
  if (!ec) client.write_raw("0\r\n\r\n");
  auto r = client.read();
  EXPECT_EQ(r.status, 413u);
  EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_TRUE(f.app.events_named("message-removed").empty());
}

TEST_F(SocketTest, JsonRefusalsRecordNothing) {
  const std::string text = R"({"id":"m1","from":"peer-a","fromName":"Ann","fromIp":"10.0.0.2","text":"hi","ts":3})";
  // The text itself is valid and is accepted further down, so the content type alone causes this
  // 415.
  auto r = client.request("POST", "/api/message", text, "");
  EXPECT_EQ(r.status, 415u);
  EXPECT_EQ(r.body, "Expected request with `Content-Type: application/json`");
  r = client.request("POST", "/api/message/remove", "{nope");
  EXPECT_EQ(r.status, 400u);
  EXPECT_TRUE(r.body.starts_with("Failed to parse the request body as JSON: ")) << r.body;
  // Valid JSON with a field missing gives 422, while text that is not JSON at all gives 400 above.
  r = client.request("POST", "/api/message/remove", R"({"id":"m1","from":"peer-a","fromName":"Ann","fromIp":""})");
  EXPECT_EQ(r.status, 422u);
  EXPECT_EQ(r.body, "Failed to deserialize the JSON body into the target type: missing field `ts`");
  EXPECT_TRUE(f.history().empty());
  EXPECT_TRUE(f.app.take_events().empty());
  // A refused request must not introduce its sender as a peer either.
  EXPECT_FALSE(f.peer("peer-a"));

  r = client.request("POST", "/api/message", text);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(f.history().size(), 1u);
  // Sent from 127.0.0.1, whatever the body says.
  EXPECT_EQ(f.peer("peer-a")->ip, "127.0.0.1");
}

TEST_F(SocketTest, ExpectContinueGetsAnInterimAnswer) {
  const std::string text = R"({"id":"m1","from":"peer-a","text":"hi"})";
  // Only the head goes out here. The body follows once the interim 100 has been read, so the
  // server has to answer before it has seen any of the body.
  client.write_raw(
      "POST /api/message HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Expect: 100-continue\r\nContent-Length: " +
      std::to_string(text.size()) + "\r\n\r\n");
  EXPECT_EQ(client.read_interim(), 100u);
  client.write_raw(text);
  auto r = client.read();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(f.history().size(), 1u);
}

TEST_F(SocketTest, WebPagesAreRefused) {
  const std::string text = R"({"id":"m1","from":"peer-a","fromName":"Ann","fromIp":"10.0.0.2","text":"hi"})";
  // Each refused request gets a client of its own, as a refusal ends the connection.
  Client preflight(server.address);
  preflight.write_raw(
      "OPTIONS /api/message HTTP/1.1\r\nHost: 192.168.1.5:47811\r\nOrigin: http://example.test\r\n"
      "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n\r\n");
  auto r = preflight.read();
  EXPECT_EQ(r.status, 403u);
  EXPECT_EQ(r.body, "Requests from web pages are not served");
  EXPECT_EQ(r.header(http::field::access_control_allow_origin), "");
  // Without these headers a browser does not go on to send the real request after its preflight.
  EXPECT_EQ(r.header(http::field::access_control_allow_methods), "");

  Client page(server.address);
  r = page.request("POST", "/api/message", text, "application/json", "Origin: http://example.test\r\n");
  EXPECT_EQ(r.status, 403u);
  EXPECT_EQ(r.body, "Requests from web pages are not served");
  EXPECT_TRUE(f.history().empty());
  Client reader(server.address);
  r = reader.request("GET", "/api/devices", "", "", "Origin: http://example.test\r\n");
  EXPECT_EQ(r.status, 403u);
  EXPECT_EQ(r.header(http::field::access_control_allow_origin), "");

  // The share page still opens in a browser.
  write_file(f.dir.path / "share" / "note.txt", "NOTE");
  // The same kind of Origin header is accepted on this route, but the answer still carries no
  // permission for scripts of another origin to read it.
  r = client.request("GET", "/api/share/note.txt", "", "", "Origin: http://192.168.1.9\r\n");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "NOTE");
  EXPECT_EQ(r.header(http::field::access_control_allow_origin), "");
}

TEST_F(SocketTest, TextOverItsLimitIsRefusedUnread) {
  // Announces one byte more than a text may have and sends no body at all, so the 413 must come
  // from the declared length alone.
  client.write_raw(
      "POST /api/message HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(kMaxTextBody + 1) + "\r\n\r\n");
  auto r = client.read();
  EXPECT_EQ(r.status, 413u);
  EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_TRUE(f.history().empty());
}

TEST_F(SocketTest, LocalScriptingFromThisMachineOnly) {
  const std::string body = R"({"to":"Ann","text":"from a script"})";
  // Ends with a line break because it is put into the request as a complete header line.
  const std::string token = std::string(kLocalTokenHeader) + ": " + std::string(kTestLocalToken) + "\r\n";
  auto r = client.request("POST", "/api/send/text", body, "application/json", token);
  EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(nlohmann::json::parse(r.body)["text"], "from a script");
  EXPECT_EQ(server.texts_sent, 1);

  // A refused request's body is not read, so each refusal ends its connection.
  struct Refused {
    std::string name;
    std::string host;
    std::string headers;
  };
  // The first two rows carry the right token, so the token alone is not enough: the Origin and the
  // Host must pass too. The others fail on the token.
  const Refused refused[] = {
      {"from a web page", "127.0.0.1:47811", token + "Origin: http://evil.example\r\n"},
      {"through a re-bound name", "rebound.example:47811", token},
      {"without the token", "127.0.0.1:47811", ""},
      {"with another token", "127.0.0.1:47811", std::string(kLocalTokenHeader) + ": local-token-of-the-tesT\r\n"},
      {"with an empty token", "127.0.0.1:47811", std::string(kLocalTokenHeader) + ":\r\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Client other(server.address);
    other.set_host(c.host);
    r = other.request("POST", "/api/send/text", body, "application/json", c.headers);
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(r.body, "");
  }
  // Counter and history both still hold only the first, accepted send.
  EXPECT_EQ(server.texts_sent, 1);
  EXPECT_EQ(f.history().size(), 1u);
}

TEST_F(SocketTest, ShareFolder) {
  const auto share = f.dir.path / "share";
  // The odd 17 bytes make the file end in the middle of a block, whatever usual block size is used
  // to send it.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // Neighbouring bytes differ (positions 0, 1 and 2 hold 0, 16 and 32), so a lost or repeated byte
  // shifts what follows and fails the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
  write_file(share / "big.bin", bytes);
  write_file(f.dir.path / "secret.txt", "SECRET");

  auto r = client.request("GET", "/api/share/big.bin", "", "");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header(http::field::content_length), std::to_string(bytes.size()));
  EXPECT_EQ(r.header(http::field::content_disposition), R"(attachment; filename="big.bin")");
  // Compared as a plain bool so that a failure does not print megabytes of data.
  EXPECT_TRUE(r.body == bytes);
  r = client.request("HEAD", "/api/share/big.bin", "", "");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header(http::field::content_length), std::to_string(bytes.size()));

  // These names are refused as names, before it matters whether such a file exists.
  for (std::string target : {"..", "a%2Fb", "%00", "..%2Fsecret.txt", ".secret"}) {
    r = client.request("GET", "/api/share/" + target, "", "");
    EXPECT_EQ(r.status, 400u) << target;
  }
  // Here nothing in the share folder matches, which gives 404. An unescaped slash splits the path,
  // so "../secret.txt" is not one bad name like "..%2Fsecret.txt".
  for (std::string target : {"secret.txt", "../secret.txt", "missing"}) {
    r = client.request("GET", "/api/share/" + target, "", "");
    EXPECT_EQ(r.status, 404u) << target;
  }
}

// A route that takes its body as a stream and one that streams its answer.
boost::asio::awaitable<PeerResponse> count_body(ServerContext, PeerRequest& req) {
  std::uint64_t total = 0, sum = 0;
  char buf[4096];
  for (;;) {
    // Returns at most 4096 bytes a call, an error if the body breaks off, and zero at its end.
    auto got = co_await req.body->read_some(std::span<char>(buf, sizeof buf));
    if (!got) co_return empty_response(http::status::bad_request);
    if (*got == 0) break;
    total += *got;
    // The cast keeps bytes from 128 up positive where char is signed; the test sums the same way.
    for (std::size_t i = 0; i < *got; ++i) sum += static_cast<unsigned char>(buf[i]);
  }
  co_return text_response(http::status::ok, std::to_string(total) + ":" + std::to_string(sum));
}

boost::asio::awaitable<PeerResponse> ignore_body(ServerContext, PeerRequest&) { co_return ok_response(); }

TEST(StreamedBodies, HandlersReadBodiesAsStreams) {
  Server server(Router({{http::verb::post, "/count", count_body, Callers::Any, BodyMode::Stream},
                        {http::verb::post, "/ignore", ignore_body, Callers::Any, BodyMode::Stream}}));
  // Not a multiple of the handler's 4096-byte buffer, so reading has to cope with a short piece.
  std::string body(5 * 1024 * 1024 + 3, '\0');
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // A run of 251 values never lines up with 4096-byte blocks, so neighbouring blocks differ.
    body[i] = static_cast<char>(i % 251);
    sum += static_cast<unsigned char>(body[i]);
  }
  const std::string expected = std::to_string(body.size()) + ":" + std::to_string(sum);
  Client client(server.address);
  // Beyond the whole-body limit's reach, and the connection stays usable.
  auto r = client.request("POST", "/count", body, "application/octet-stream");
  EXPECT_EQ(r.body, expected);
  client.write_raw(
      "POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  r = client.read();
  // The chunk sizes and line breaks must not reach the handler: 3 + 2 bytes with the sum 97 + 98 +
  // 99 + 100 + 101 give "5:495".
  EXPECT_EQ(r.body, "5:" + std::to_string('a' + 'b' + 'c' + 'd' + 'e'));
  r = client.request("POST", "/count", "", "");
  EXPECT_EQ(r.body, "0:0");
  // A handler that leaves the body unread still gets its answer through.
  r = client.request("POST", "/ignore", body, "application/octet-stream");
  EXPECT_EQ(r.status, 200u);
  // The unread body would otherwise be taken for the next request, so the connection cannot be
  // kept.
  EXPECT_TRUE(client.closed_by_server());
}

// 127.0.0.x, another client address for each x.
boost::asio::ip::address loopback(unsigned x) { return boost::asio::ip::address_v4(0x7F000000u + x); }

TEST(ConnectionCap, ExtraConnectionsWaitForAFreeSlot) {
  Server server;
  // Held by pointer so that a single connection can be closed later without moving the others.
  std::vector<std::unique_ptr<Client>> idle;
  // From as many addresses as the global cap needs, each within its own cap.
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    const auto from = loopback(2 + static_cast<unsigned>(i / kMaxConnectionsPerAddress));
    idle.push_back(std::make_unique<Client>(server.address, from));
  }
  // Every slot is taken; the listen queue hands connections out in order.
  Client probe(server.address, loopback(200));
  // The system completes the connection in the listen queue, so this write succeeds although the
  // server has not accepted the client yet.
  probe.write_raw("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(probe.pending_bytes(300ms), 0u);
  // Closing one idle connection frees its slot, and the request already waiting is then answered
  // without being sent again.
  idle.front().reset();
  auto r = probe.read();
  EXPECT_EQ(r.status, 200u);
}

}  // namespace
}  // namespace corvane::server
