// The route table and its shared layers, without sockets.
#include <gtest/gtest.h>

#include "net/server/routes.hpp"
#include "support.hpp"

namespace corvane::server {
namespace {

using namespace testing;

// Drives the peer router and its two header-level helpers directly with built requests, checking
// statuses, bodies, headers and side effects. GoogleTest makes a fresh fixture and router for each
// fixture test, so history, events and peers start anew while requests within one test share them.
// The tests are mostly tables: a row becomes a request, goes through the router, and its response
// is compared with the row. After the loops, state is checked too, so that a refusal which still
// stored, announced or sent something fails. The content-type and local-caller tests call their
// predicates without a router.
struct RouterTest : ::testing::Test {
  Fixture f;
  Router router = build_peer_router();

  // Taking the request by value keeps it alive in this frame while the router's asynchronous work,
  // which is handed the same object, is run to its response.
  PeerResponse handle(PeerRequest req) { return f.run(router.handle(f.ctx(), req)); }
};

// Paths are compared as sent, apart from the query: a trailing slash, another letter case or the
// escape %68 for h all miss and give 404. A share path needs exactly one non-empty segment after
// the prefix. Only a path that matched can give 405, and then Allow lists what it does take, with
// HEAD alongside GET.
TEST_F(RouterTest, PathsMatchExactlyAndOtherMethodsGet405) {
  struct Case {
    http::verb method;
    std::string target;
    http::status status;
    std::string allow;
  };
  const std::vector<Case> cases = {
      {http::verb::get, "/api/health", http::status::ok, ""},
      {http::verb::head, "/api/health", http::status::ok, ""},
      {http::verb::get, "/api/health?probe=1", http::status::ok, ""},
      {http::verb::get, "/api/health/", http::status::not_found, ""},
      {http::verb::get, "/API/health", http::status::not_found, ""},
      {http::verb::get, "/api/%68ealth", http::status::not_found, ""},
      {http::verb::get, "/api/nothing-here", http::status::not_found, ""},
      {http::verb::get, "/api/share/", http::status::not_found, ""},
      {http::verb::get, "/api/share/a/b", http::status::not_found, ""},
      {http::verb::get, "/api/message", http::status::method_not_allowed, "POST"},
      {http::verb::post, "/", http::status::method_not_allowed, "GET,HEAD"},
      {http::verb::put, "/api/health", http::status::method_not_allowed, "GET,HEAD"},
      {http::verb::options, "/api/health", http::status::method_not_allowed, "GET,HEAD"},
      {http::verb::delete_, "/api/share/x", http::status::method_not_allowed, "GET,HEAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target);
    auto res = handle(make_request(c.method, c.target, "", ""));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(header(res, http::field::allow), c.allow);
    // An empty string here stands for an absent header, as it does for Allow in the rows that
    // expect none.
    EXPECT_EQ(header(res, http::field::access_control_allow_origin), "");
    if (c.status != http::status::ok) {
      EXPECT_EQ(res.body, "");
    }
  }
}

// The refusal wins over routing: an unknown path with an Origin gives 403, not the 404 it would
// give without one. The share route is the exception for GET and HEAD, but not for a preflight.
TEST_F(RouterTest, WebPagesAreRefusedExceptOnTheSharePage) {
  // The share rows expect 200, so the file they name has to exist before the loop runs.
  write_file(f.dir.path / "share" / "photo.jpg", "JPEG");
  const std::string text = R"({"id":"m1","from":"p1","fromName":"Ann","fromIp":"10.0.0.2","text":"hi","ts":5})";
  struct Case {
    std::string name;
    http::verb method;
    std::string target;
    // No value means the header is not sent at all, while an empty string sends an empty Origin.
    // The two differ: an empty Origin on /api/health is refused, though the same path without one
    // is served.
    std::optional<std::string> origin;
    bool preflight;
    http::status status;
  };
  const std::vector<Case> cases = {
      {"text from a page", http::verb::post, "/api/message", "http://192.168.1.9:5173", false, http::status::forbidden},
      {"device list read by a page", http::verb::get, "/api/devices", "http://evil.example", false,
       http::status::forbidden},
      {"opaque origin", http::verb::get, "/api/info", "null", false, http::status::forbidden},
      {"empty origin", http::verb::get, "/api/health", "", false, http::status::forbidden},
      {"unknown path", http::verb::get, "/api/not-a-route", "http://evil.example", false, http::status::forbidden},
      {"preflight", http::verb::options, "/api/message", "http://192.168.1.9:5173", true, http::status::forbidden},
      {"preflight without origin", http::verb::options, "/api/message", std::nullopt, true, http::status::forbidden},
      {"preflight of the share route", http::verb::options, "/api/share/photo.jpg", "http://evil.example", true,
       http::status::forbidden},
      {"share page from a page", http::verb::get, "/api/share/photo.jpg", "http://192.168.1.9:5173", false,
       http::status::ok},
      {"share page, HEAD", http::verb::head, "/api/share/photo.jpg", "http://evil.example", false, http::status::ok},
      {"share page opened by a phone", http::verb::get, "/api/share/photo.jpg", std::nullopt, false, http::status::ok},
      {"a peer's text", http::verb::post, "/api/message", std::nullopt, false, http::status::ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = make_request(c.method, c.target, c.method == http::verb::post ? text : "", "application/json");
    if (c.origin) req.message.set(http::field::origin, *c.origin);
    // These request headers are what mark an OPTIONS request as a preflight. With them it is
    // refused with 403 even without an Origin, whereas the plain OPTIONS in the path test gets
    // 405.
    if (c.preflight) {
      req.message.set(http::field::access_control_request_method, "POST");
      req.message.set(http::field::access_control_request_headers, "content-type");
    }
    auto res = handle(std::move(req));
    EXPECT_EQ(res.status, c.status);
    if (c.status == http::status::forbidden) {
      EXPECT_EQ(res.body, "Requests from web pages are not served");
    }
    // Checked on served responses as well as refused ones. A share file may be fetched by a page,
    // but without these headers the browser keeps a cross-origin script from reading it.
    for (auto field : {http::field::access_control_allow_origin, http::field::access_control_allow_methods,
                       http::field::access_control_allow_headers}) {
      EXPECT_EQ(header(res, field), "");
    }
  }
  // Only the peer's own text got through.
  EXPECT_EQ(f.history().size(), 1u);
  // Counted apart from the history, since a message could be announced without being stored.
  EXPECT_EQ(f.app.events_named("chat-message").size(), 1u);
}

// The type must be application and the subtype either json or something ending in +json with a
// name before the plus. So application/vnd.api+json passes, while application/+json, text/json and
// application/jsonx fail. Letter case, surrounding spaces and parameters after the semicolon make
// no difference.
TEST(JsonContentType, NamesJsonMediaTypesOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
      {" application/json ;charset=UTF-8", true},
      {"application/vnd.api+json", true},
      {"application/problem+json; q=1", true},
      {"", false},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/+json", false},
      {"application/x-www-form-urlencoded", false},
      {"json", false},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(is_json_content_type(value), expected) << value;
}

// Refusals come in stages: a wrong or missing content type gives 415 even for a valid body, text
// that is not JSON gives 400, and JSON of the wrong shape gives 422. A repeated key counts as
// wrong shape, so neither of the two id values is silently chosen.
TEST_F(RouterTest, JsonExtractionRefusalsChangeNothing) {
  const std::string good = R"({"id":"m1","from":"p1","fromName":"Ann","fromIp":"10.0.0.2","ts":5})";
  struct Case {
    std::string body;
    std::string content_type;
    http::status status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {good, "", http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`"},
      {good, "text/plain", http::status::unsupported_media_type,
       "Expected request with `Content-Type: application/json`"},
      {"{\"id\":", "application/json", http::status::bad_request, "Failed to parse the request body as JSON: "},
      {"", "application/json", http::status::bad_request, "Failed to parse the request body as JSON: "},
      {R"({"id":"m1","from":"p1","fromName":"Ann","fromIp":"10.0.0.2"})", "application/json",
       http::status::unprocessable_entity,
       "Failed to deserialize the JSON body into the target type: missing field `ts`"},
      {R"({"id":"m1","from":"p1","fromName":"Ann","ts":5})", "application/json", http::status::unprocessable_entity,
       "Failed to deserialize the JSON body into the target type: missing field `fromIp`"},
      {R"({"id":"m1","id":"m2","from":"p1","fromName":"Ann","fromIp":"","ts":5})", "application/json",
       http::status::unprocessable_entity,
       "Failed to deserialize the JSON body into the target type: duplicate field `id`"},
      {R"({"id":1,"from":"p1","fromName":"Ann","fromIp":"","ts":5})", "application/json",
       http::status::unprocessable_entity, "Failed to deserialize the JSON body into the target type: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " / " + c.content_type);
    auto res = handle(make_request(http::verb::post, "/api/message/remove", c.body, c.content_type));
    EXPECT_EQ(res.status, c.status);
    // Rows hold only the start of the body. Those ending in a colon and a space leave the parser's
    // own detail unpinned, so its wording can change without breaking the test.
    EXPECT_TRUE(res.body.starts_with(c.text)) << res.body;
    EXPECT_EQ(header(res, http::field::content_type), "text/plain; charset=utf-8");
  }
  EXPECT_TRUE(f.app.take_events().empty());
  // p1 is the sender named in the bodies that parse, so a refused request must not have made it a
  // known peer. This is checked before the accepted request below, whose effects could blur the
  // result.
  EXPECT_FALSE(f.peer("p1"));
  // The same body with the right type does reach the handler.
  auto res = handle(make_request(http::verb::post, "/api/message/remove", good, "application/json; charset=utf-8"));
  EXPECT_EQ(res.status, http::status::ok);
  EXPECT_EQ(res.body, R"({"ok":true})");
}

// All conditions must hold together. Apart from the last row, a refused row spoils one condition
// and keeps the others right, which shows that none of them can stand in for another.
TEST(LocalScriptCaller, NeedsLoopbackClientLoopbackHostNoOriginAndTheToken) {
  struct Case {
    std::string client;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    bool allowed;
    // Defaulted so that rows about addresses and headers carry the right token and can fail only
    // for their own reason. The token must match in full: a changed letter case, an extra
    // character and a missing one are all refused.
    std::optional<std::string> token = "local-secret";  // sent by the caller
    std::string_view expected = "local-secret";         // the service's
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1:47811", std::nullopt, true},
      {"127.8.9.1", "127.0.0.1", std::nullopt, true},
      {"127.0.0.1", "localhost:47811", std::nullopt, true},
      {"::1", "[::1]:47811", std::nullopt, true},
      {"::ffff:127.0.0.1", "127.0.0.1:47811", std::nullopt, true},
      {"192.168.1.20", "127.0.0.1:47811", std::nullopt, false},
      {"::ffff:192.168.1.20", "127.0.0.1:47811", std::nullopt, false},
      {"fe80::1", "[::1]:47811", std::nullopt, false},
      {"127.0.0.1", "192.168.1.5:47811", std::nullopt, false},
      {"127.0.0.1", "attacker.example:47811", std::nullopt, false},
      {"127.0.0.1", "127.0.0.1:port", std::nullopt, false},
      {"127.0.0.1", "", std::nullopt, false},
      {"127.0.0.1", std::nullopt, std::nullopt, false},
      {"127.0.0.1", "127.0.0.1:47811", "null", false},
      {"127.0.0.1", "127.0.0.1:47811", "http://127.0.0.1:47811", false},
      {"127.0.0.1", "127.0.0.1:47811", "", false},
      // Another account on this machine passes every check above but this one.
      {"127.0.0.1", "127.0.0.1:47811", std::nullopt, false, std::nullopt},
      {"127.0.0.1", "127.0.0.1:47811", std::nullopt, false, ""},
      {"127.0.0.1", "127.0.0.1:47811", std::nullopt, false, "local-secreT"},
      {"127.0.0.1", "127.0.0.1:47811", std::nullopt, false, "local-secret0"},
      {"127.0.0.1", "127.0.0.1:47811", std::nullopt, false, "local-secre"},
      // No token made (it could not be stored): nobody gets in.
      {"127.0.0.1", "127.0.0.1:47811", std::nullopt, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client + " host=" + c.host.value_or("(none)") + " origin=" + c.origin.value_or("(none)") +
                 " token=" + c.token.value_or("(none)"));
    // The decision needs only the head, the client endpoint and the expected token, so it can be
    // made before a body is read.
    http::request_header<> head;
    head.method(http::verb::post);
    head.target("/api/send/text");
    if (c.host) head.set(http::field::host, *c.host);
    if (c.origin) head.set(http::field::origin, *c.origin);
    if (c.token) head.set(kLocalTokenHeader, *c.token);
    EXPECT_EQ(is_local_script_caller(head, endpoint(c.client), c.expected), c.allowed);
  }
}

// Each target and body pair is tried three ways, and all twelve requests must end in an empty 403.
// For the body that is not JSON, a 400 would show that parsing ran ahead of the guard.
TEST_F(RouterTest, LocalScriptingRefusesBeforeReadingTheBody) {
  int sends = 0;
  // The hook holds a reference to the local counter, so it must not be called once the test body
  // has returned.
  f.hooks->send_text = [&](ChatMessage m, PeerInfo) {
    ++sends;
    return ready(m);
  };
  // The return type is spelled out so that the plain message becomes the success value of the
  // expected.
  f.hooks->send_file = [&](PeerInfo, std::string) -> std::expected<ChatMessage, std::string> {
    ++sends;
    return ChatMessage{};
  };
  // The recipient exists, so a request that slipped past the guard would not be stopped merely by
  // an unknown peer.
  f.add_peer({.id = "p1", .nickname = "Ann", .ip = "10.0.0.2", .port = 47811, .last_seen = 1, .platform = "windows"});
  for (std::string target : {"/api/send/text", "/api/send/file"}) {
    // One body carries both text and path, so it suits either route.
    for (std::string body : {R"({"to":"p1","text":"hi","path":"/etc/hostname"})", "not json"}) {
      SCOPED_TRACE(target + " " + body);
      auto res = handle(make_request(http::verb::post, target, body, "application/json", endpoint("192.168.1.20")));
      EXPECT_EQ(res.status, http::status::forbidden);
      EXPECT_EQ(res.body, "");
      // A loopback client with the right token is still refused once it carries an Origin.
      auto with_origin = make_request(http::verb::post, target, body, "application/json", endpoint("127.0.0.1"));
      with_origin.message.set(http::field::origin, "http://evil.example");
      with_origin.message.set(kLocalTokenHeader, kTestLocalToken);
      res = handle(std::move(with_origin));
      EXPECT_EQ(res.status, http::status::forbidden);
      EXPECT_EQ(res.body, "");
      // The same loopback address with neither header added: being local is not enough without the
      // token.
      res = handle(make_request(http::verb::post, target, body, "application/json", endpoint("127.0.0.1")));
      EXPECT_EQ(res.status, http::status::forbidden);
      EXPECT_EQ(res.body, "");
    }
  }
  EXPECT_EQ(sends, 0);
  EXPECT_TRUE(f.history().empty());
  EXPECT_TRUE(f.app.take_events().empty());
}

}  // namespace
}  // namespace corvane::server
