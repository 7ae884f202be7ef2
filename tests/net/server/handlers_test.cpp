// The description, device, message and local scripting handlers, run
// through the route table without sockets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/i18n/translations.hpp"
#include "net/server/message_routes.hpp"
#include "net/server/peer_contact.hpp"
#include "net/server/routes.hpp"
#include "support.hpp"

namespace corvane::server {
namespace {

using namespace testing;
using nlohmann::json;

// GoogleTest builds a new fixture object for each test, so peers, history, events and hooks start
// fresh every time. Requests go straight to router.handle, and f.run turns the handler's result
// into a finished response.
struct HandlerTest : ::testing::Test {
  Fixture f;
  Router router = build_peer_router();

  // The client endpoint matters to the message handlers, which take the sender's address from the
  // connection. Tests that care pass their own; the rest appear as 192.168.1.20.
  PeerResponse call(http::verb method, std::string target, std::string body = {},
                    tcp::endpoint client = endpoint("192.168.1.20")) {
    auto req = make_request(method, target, std::move(body), "application/json", client);
    return f.run(router.handle(f.ctx(), req));
  }
  PeerResponse get(std::string target) { return call(http::verb::get, std::move(target)); }
  PeerResponse post(std::string target, const json& body, tcp::endpoint client = endpoint("192.168.1.20")) {
    return call(http::verb::post, std::move(target), body.dump(), client);
  }
  PeerResponse script(std::string target, const json& body) {
    auto req = make_request(http::verb::post, target, body.dump(), "application/json", endpoint("127.0.0.1"));
    req.message.set(kLocalTokenHeader, kTestLocalToken);
    return f.run(router.handle(f.ctx(), req));
  }
};

// nlohmann::json keeps object keys in a sorted map, so this gives sorted order whatever the text
// looked like. Use top_level_keys_in_text to check the order actually sent.
std::vector<std::string> keys_of(const json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Keys in the order the text carries them, which json::parse would sort.
std::vector<std::string> top_level_keys_in_text(const std::string& text) {
  std::vector<std::string> out;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    // Keys of the outermost object are reported at depth 1; those of a nested object such as "api"
    // come at depth 2 and are skipped. Returning true keeps every value, while false would drop it
    // from the result.
    if (depth == 1 && event == json::parse_event_t::key) out.push_back(parsed.get<std::string>());
    return true;
  };
  const auto parsed = json::parse(text, cb);
  EXPECT_FALSE(parsed.is_discarded());
  return out;
}

TEST_F(HandlerTest, DescriptionDocument) {
  auto res = get("/");
  ASSERT_EQ(res.status, http::status::ok);
  EXPECT_EQ(header(res, http::field::content_type), "application/json");
  // This document is sent with its keys sorted, while /api/info has an order of its own. Both are
  // checked on the raw text because parsing would hide the difference.
  EXPECT_EQ(top_level_keys_in_text(res.body),
            (std::vector<std::string>{"api", "app", "httpPort", "id", "name", "nickname", "version"}));
  const auto doc = json::parse(res.body);
  EXPECT_EQ(doc["api"], (json{{"devices", "GET /api/devices"},
                              {"health", "GET /api/health"},
                              {"info", "GET /api/info"},
                              {"sendFile", "POST /api/send/file  body: { to, path }"},
                              {"sendText", "POST /api/send/text  body: { to, text }"}}));
  EXPECT_EQ(doc["app"], "corvane");
  EXPECT_EQ(doc["httpPort"], 47811);
  EXPECT_EQ(doc["id"], "self-id-1");
  EXPECT_EQ(doc["nickname"], "本机");
  EXPECT_EQ(doc["version"], "0.1.169");

  auto& tr = i18n::process_translations();
  // The language switch is shared by the whole process, so the earlier setting is put back at the
  // end. The checks in between are EXPECTs because a failing ASSERT would return early and leave
  // later tests in the wrong language.
  const bool was = tr.set_english(false);
  EXPECT_EQ(json::parse(get("/").body)["name"], "澈舟文件传输");
  tr.set_english(true);
  // The same router now gives the other name, which shows that the name is translated for each
  // request and not fixed when the routes are built.
  EXPECT_EQ(json::parse(get("/").body)["name"], i18n::translate("app.name"));
  // Guards the check above: if both languages gave the same name, it would pass without the switch
  // having any effect.
  EXPECT_NE(i18n::translate("app.name"), "澈舟文件传输");
  tr.set_english(was);
}

TEST_F(HandlerTest, HealthAndSelfInfo) {
  auto res = get("/api/health");
  EXPECT_EQ(res.body, R"({"ok":true})");
  res = get("/api/info");
  ASSERT_EQ(res.status, http::status::ok);
  // Not alphabetical: sorted keys would start with apiBase. A change to a plain json object in the
  // handler would break this order.
  EXPECT_EQ(top_level_keys_in_text(res.body),
            (std::vector<std::string>{"id", "nickname", "ip", "httpPort", "apiBase", "downloadDir"}));
  const auto info = json::parse(res.body);
  EXPECT_EQ(info["id"], "self-id-1");
  EXPECT_EQ(info["httpPort"], 47811);
  EXPECT_EQ(info["apiBase"], "http://127.0.0.1:47811/api");
}

TEST_F(HandlerTest, DeviceListSortsNicknamesByBytes) {
  // With no peers the answer is an empty array, not null or an error.
  EXPECT_EQ(get("/api/devices").body, "[]");
  for (auto [id, nick] : std::vector<std::pair<std::string, std::string>>{
           {"i1", "b"}, {"i2", "ab"}, {"i3", "B"}, {"i4", "a"}, {"i5", "张三"}}) {
    // Address, port and lastSeen are the same for all five, so the nickname alone can explain the
    // order. Adding them in id order gives b, ab, B, a, 张三, which differs from the expected
    // result.
    f.add_peer({.id = id, .nickname = nick, .ip = "10.0.0.9", .port = 47811, .last_seen = 7, .platform = "windows"});
  }
  const auto list = json::parse(get("/api/devices").body);
  std::vector<std::string> nicks;
  for (const auto& p : list) nicks.push_back(p["nickname"]);
  // Byte order puts B (0x42) before a (0x61), a before the longer ab, and 张三 last because its
  // UTF-8 starts with 0xE5. A case-insensitive or locale-aware sort would fail here.
  EXPECT_EQ(nicks, (std::vector<std::string>{"B", "a", "ab", "b", "张三"}));
  EXPECT_EQ(keys_of(list[0]), (std::vector<std::string>{"id", "ip", "lastSeen", "nickname", "platform", "port"}));
  const auto text = get("/api/devices").body;
  // Compares raw text to pin the compact form, the key order and that lastSeen and port are
  // numbers. The final comma is the separator before the second peer.
  EXPECT_TRUE(text.starts_with(
      R"([{"id":"i3","ip":"10.0.0.9","lastSeen":7,"nickname":"B","platform":"windows","port":47811},)"))
      << text;
}

// Every field is present, so a test for a missing value passes an empty string or a zero time.
// There is no "rich" field here.
json text_body(std::string id, std::string from, std::string name, std::string ip, std::string text, std::int64_t ts) {
  return {{"id", id}, {"from", from}, {"fromName", name}, {"fromIp", ip}, {"text", text}, {"ts", ts}};
}

TEST_F(HandlerTest, IncomingTextNotesTheSenderByItsConnectionAddress) {
  // The body claims another address; the connection's wins.
  auto res = post("/api/message", text_body("m1", "peer-a", "Ann", "8.8.8.8", "hello", 100), endpoint("192.168.1.20"));
  EXPECT_EQ(res.body, R"({"ok":true})");
  auto p = f.peer("peer-a");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->nickname, "Ann");
  EXPECT_EQ(p->ip, "192.168.1.20");
  // The body gives neither a port nor a platform, so a new entry gets port 0 and "windows". Port 0
  // means not yet known: a local text send to such a peer is refused.
  EXPECT_EQ(p->port, 0);
  EXPECT_EQ(p->platform, "windows");
  EXPECT_EQ(f.app.events_named("peers-updated").size(), 1u);
  const auto first_seen = p->last_seen;

  // Same name again: lastSeen only, no event.
  f.app.take_events();
  // The events were drained just before, so whatever is found now comes from this post alone.
  post("/api/message", text_body("m2", "peer-a", "Ann", "192.168.1.20", "again", 101));
  EXPECT_TRUE(f.app.events_named("peers-updated").empty());
  // Not strictly greater, since both posts can fall within the same clock tick.
  EXPECT_GE(f.peer("peer-a")->last_seen, first_seen);

  // A new name renames; the known address and port stay.
  f.state->peers.update([](PeerMap& table) { table["peer-a"].port = 47815; });
  post("/api/message", text_body("m3", "peer-a", "Annie", "10.1.1.1", "renamed", 102), endpoint("10.1.1.1"));
  p = f.peer("peer-a");
  EXPECT_EQ(p->nickname, "Annie");
  EXPECT_EQ(p->ip, "192.168.1.20");
  EXPECT_EQ(p->port, 47815);
  const auto updates = f.app.events_named("peers-updated");
  ASSERT_EQ(updates.size(), 1u);
  // The event payload is the peer list as a JSON array, not just the changed peer.
  EXPECT_EQ(json::parse(updates[0].payload)[0]["nickname"], "Annie");

  // An empty sender id leaves the table alone but the text is still stored.
  f.app.take_events();
  post("/api/message", text_body("m4", "", "Nobody", "10.1.1.2", "anon", 103));
  EXPECT_EQ(f.state->peers.size(), 1u);
  EXPECT_TRUE(f.app.events_named("peers-updated").empty());
  // m1 to m4 are all stored, including the one without a sender.
  EXPECT_EQ(f.history().size(), 4u);
}

TEST_F(HandlerTest, SenderNamesLoseBidirectionalControls) {
  post("/api/message", text_body("m1", "peer-a", "\u202EAnn\u2066\u061C", "", "the text \u202E stays", 1));
  EXPECT_EQ(f.peer("peer-a")->nickname, "Ann");
  EXPECT_EQ(f.history()[0].peer_name, "Ann");
  EXPECT_EQ(f.history()[0].text, "the text \u202E stays");
  // A rename goes the same way.
  post("/api/message", text_body("m2", "peer-a", "Annie\u200E", "", "x", 2));
  EXPECT_EQ(f.peer("peer-a")->nickname, "Annie");
}

TEST_F(HandlerTest, PeersUpdatedHookReplacesTheBuiltInEvent) {
  int calls = 0;
  // A set hook stands in for the event and does not add to it. Code that installs one must
  // announce the change itself if something still listens for peers-updated.
  f.hooks->peers_updated = [&] { ++calls; };
  post("/api/message", text_body("m1", "peer-a", "Ann", "", "hi", 1));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(f.app.events_named("peers-updated").empty());
}

TEST_F(HandlerTest, IncomingTextBecomesAStoredMessage) {
  // The handler also accepts this second set of field names: messageId, senderCode, senderName,
  // content and timestamp in place of id, from, fromName, text and ts.
  auto res = post("/api/message", json{{"messageId", "m1"},
                                       {"senderCode", "peer-a"},
                                       {"senderName", "Ann"},
                                       {"content", "  hi  "},
                                       {"timestamp", 1},
                                       {"rich", true}});
  ASSERT_EQ(res.status, http::status::ok);
  auto h = f.history();
  ASSERT_EQ(h.size(), 1u);
  const auto& m = h[0];
  EXPECT_EQ(m.id, "m1");
  EXPECT_EQ(m.peer_id, "peer-a");
  EXPECT_EQ(m.peer_name, "Ann");
  EXPECT_EQ(m.direction, "in");
  EXPECT_EQ(m.kind, "text");
  // Blanks around incoming text are kept as sent.
  EXPECT_EQ(m.text, "  hi  ");
  EXPECT_EQ(m.status, MessageStatus::Done);
  EXPECT_EQ(m.sender_ts, 1);
  // ts is the receiver's clock in milliseconds and sender_ts the sender's. With a sender time of 1
  // the two cannot be mixed up: 1.6e12 lies in the year 2020.
  EXPECT_GT(m.ts, 1'600'000'000'000);
  EXPECT_TRUE(m.rich);
  EXPECT_FALSE(m.file_name || m.file_size || m.file_path || m.error_message || m.batch_id);
  const auto chats = f.app.events_named("chat-message");
  ASSERT_EQ(chats.size(), 1u);
  // The event carries the message as stored, so a listener sees the same ts and fields as the
  // history.
  EXPECT_EQ(chats[0].payload, chat_message_to_json(m));
  EXPECT_EQ(f.attention_calls, 1);
}

// An /api/message body of exactly `size` bytes carrying `text` padded out
// with more 4-byte characters; `text` must leave room for the envelope.
std::string text_body_of_size(std::size_t size, std::string text, bool rich) {
  // The text field comes last so that padding can be added at the end of the body and closed with
  // the short tail.
  const std::string head = R"({"id":"long","from":"peer-a","fromName":"Ann","fromIp":"","ts":5,"rich":)" +
                           std::string(rich ? "true" : "false") + R"(,"text":")";
  const std::string tail = R"("})";
  std::string body = head + text;
  body.reserve(size);
  while (body.size() + 4 + tail.size() <= size) body += "\xF0\x9F\x98\x80";
  // At most 3 bytes are left after the loop and are filled with one-byte letters, so no character
  // is cut in half. With 6 bytes of room the result is one 4-byte character and "aa". If text left
  // no room, this unsigned subtraction would wrap to a huge count.
  body.append(size - body.size() - tail.size(), 'a');
  return body + tail;
}

TEST_F(HandlerTest, IncomingTextBodyIsCapped) {
  // The longest rich text a peer still sends inline: every character four
  // bytes long.
  std::string longest;
  longest.reserve(4 * sender::kRichTextLimit);
  for (std::size_t i = 0; i < sender::kRichTextLimit; ++i) longest += "\xF0\x9F\x98\x80";
  // Exactly kMaxTextBody bytes must pass and one byte more, further down, must fail, which pins
  // the limit from both sides. It also shows that the longest inline text fits with its envelope.
  const std::string accepted = text_body_of_size(kMaxTextBody, longest, true);
  auto res = call(http::verb::post, "/api/message", accepted);
  ASSERT_EQ(res.status, http::status::ok);
  ASSERT_EQ(f.history().size(), 1u);
  EXPECT_TRUE(f.history()[0].text->starts_with(longest));
  // Clears everything the accepted message left behind (history entry, events, peer), so the
  // checks after the refused one can simply ask for emptiness.
  f.state->history->remove_history_message("long");
  f.app.take_events();
  f.state->peers.update([](PeerMap& peers) { peers.clear(); });

  res = call(http::verb::post, "/api/message", text_body_of_size(kMaxTextBody + 1, "", false));
  EXPECT_EQ(res.status, http::status::payload_too_large);
  EXPECT_EQ(res.body, "Failed to buffer the request body: length limit exceeded");
  // A body over the limit leaves no trace: no message, no event and no peer entry for its sender.
  EXPECT_TRUE(f.history().empty());
  EXPECT_TRUE(f.app.take_events().empty());
  EXPECT_FALSE(f.peer("peer-a"));
}

TEST_F(HandlerTest, IncomingTextSenderTimeAndIds) {
  struct Case {
    std::int64_t ts;
    bool keeps;
  };
  // A sender time of zero or less counts as missing and is replaced by the receive time. 1 is the
  // smallest value kept.
  for (auto c : {Case{0, false}, Case{-5, false}, Case{1, true}, Case{1'700'000'000'000, true}}) {
    // The time is part of the id ("t0", "t-5"), so each case adds a new entry and back() is the
    // one just posted.
    post("/api/message", text_body("t" + std::to_string(c.ts), "peer-a", "Ann", "", "x", c.ts));
    const auto m = f.history().back();
    if (c.keeps) {
      EXPECT_EQ(m.sender_ts, c.ts);
    } else {
      EXPECT_EQ(m.sender_ts, m.ts) << c.ts;
    }
  }
  // No id: a fresh UUID each time, so the same text twice is two messages.
  const auto before = f.history().size();
  post("/api/message", text_body("", "peer-a", "Ann", "", "same", 5));
  post("/api/message", text_body("", "peer-a", "Ann", "", "same", 5));
  auto h = f.history();
  ASSERT_EQ(h.size(), before + 2);
  EXPECT_NE(h[before].id, h[before + 1].id);
  EXPECT_EQ(h[before].id.size(), 36u);
  // In the 8-4-4-4-12 layout the version digit sits at index 14 (8 + 1 + 4 + 1), and 4 marks a
  // random UUID.
  EXPECT_EQ(h[before].id[14], '4');
}

TEST_F(HandlerTest, SecondDeliveryOfAnIdKeepsOneEntryAndEmitsAgain) {
  post("/api/message", text_body("dup", "peer-a", "Ann", "", "one", 5));
  post("/api/message", text_body("other", "peer-a", "Ann", "", "between", 6));
  // Taken before the repeat: a second delivery must keep the entry's place and seq, not move it
  // behind "other".
  const auto seq = f.history()[0].seq;
  f.app.take_events();
  post("/api/message", text_body("dup", "peer-a", "Ann", "", "one", 5));
  auto h = f.history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].id, "dup");
  EXPECT_EQ(h[0].seq, seq);
  EXPECT_EQ(f.app.events_named("chat-message").size(), 1u);
  // The repeat draws attention again, so the count is two first deliveries plus one repeat.
  EXPECT_EQ(f.attention_calls, 3);
}

json recall(std::string id, std::string from) {
  return {{"id", id}, {"from", from}, {"fromName", "Ann"}, {"fromIp", "10.0.0.2"}, {"ts", 9}};
}

// Built by hand and not posted, so a test can choose the peer and the batch. It describes a
// finished incoming file.
ChatMessage stored(std::string id, std::string peer, std::optional<std::string> batch) {
  ChatMessage m;
  m.id = std::move(id);
  m.peer_id = std::move(peer);
  m.peer_name = "Ann";
  m.direction = "in";
  m.kind = "file";
  m.file_name = "a.txt";
  m.status = MessageStatus::Done;
  m.ts = 10;
  m.batch_id = std::move(batch);
  return m;
}

TEST_F(HandlerTest, RecallRemovesOneMessageAndReportsTheBatchWhenItEmpties) {
  for (auto m : {stored("b1", "peer-a", "batch-1"), stored("b2", "peer-a", "batch-1"),
                 stored("b3", "peer-a", "batch-1"), stored("x", "peer-b", std::nullopt)}) {
    // Writing to the history directly emits no event, so the first take_events below holds just
    // what the recall caused.
    f.state->history->upsert_history_message(m);
  }
  f.add_peer({.id = "peer-a", .nickname = "Ann", .ip = "10.0.0.2", .port = 1, .last_seen = 1, .platform = "w"});

  EXPECT_EQ(post("/api/message/remove", recall("b1", "peer-a")).body, R"({"ok":true})");
  // The payload is a JSON string, quotes included, not the bare id.
  EXPECT_EQ(f.app.take_events(), (std::vector<Event>{{"message-removed", R"("b1")"}}));
  post("/api/message/remove", recall("b2", "peer-a"));
  EXPECT_EQ(f.app.take_events(), (std::vector<Event>{{"message-removed", R"("b2")"}}));
  post("/api/message/remove", recall("b3", "peer-a"));
  // b3 was the last of batch-1, so batch-removed follows, after message-removed. While b2 or b3
  // remained, the batch was not mentioned.
  EXPECT_EQ(f.app.take_events(),
            (std::vector<Event>{{"message-removed", R"("b3")"}, {"batch-removed", R"("batch-1")"}}));
  ASSERT_EQ(f.history().size(), 1u);

  // Unknown id: still ok and announced, no batch.
  EXPECT_EQ(post("/api/message/remove", recall("nope", "peer-a")).status, http::status::ok);
  EXPECT_EQ(f.app.take_events(), (std::vector<Event>{{"message-removed", R"("nope")"}}));

  // Another peer's message: nothing removed, nothing emitted.
  EXPECT_EQ(post("/api/message/remove", recall("x", "peer-a")).body, R"({"ok":true})");
  EXPECT_TRUE(f.app.take_events().empty());
  EXPECT_EQ(f.history().size(), 1u);
  // Recalls never call for attention, unlike incoming messages.
  EXPECT_EQ(f.attention_calls, 0);
}

TEST_F(HandlerTest, LookupPeerByIdNicknameOrAddress) {
  f.add_peer({.id = "id-1", .nickname = "Ann", .ip = "10.0.0.1", .port = 1, .last_seen = 1, .platform = "w"});
  f.add_peer({.id = "id-2", .nickname = "Bob", .ip = "10.0.0.2", .port = 1, .last_seen = 1, .platform = "w"});
  // This peer's id equals Ann's address, which forces a choice between an id match and an address
  // match.
  f.add_peer({.id = "10.0.0.1", .nickname = "Odd", .ip = "10.0.0.3", .port = 1, .last_seen = 1, .platform = "w"});
  auto id_of = [&](std::string key) { return lookup_peer(f.state->peers, key).transform([](auto p) { return p.id; }); };
  EXPECT_EQ(id_of("  id-2\t"), "id-2");
  // U+3000, the wide ideographic space, is trimmed like an ordinary blank.
  EXPECT_EQ(id_of("\u3000Bob "), "id-2");
  EXPECT_EQ(id_of("10.0.0.2"), "id-2");
  // An id match comes before any nickname or address match.
  EXPECT_EQ(id_of("10.0.0.1"), "10.0.0.1");
  // Nicknames are compared with case, and a key that is blank after trimming finds no one.
  EXPECT_EQ(id_of("bob"), std::nullopt);
  EXPECT_EQ(id_of(""), std::nullopt);
  EXPECT_EQ(id_of(" \n "), std::nullopt);
}

// Stands in for the real sending code and keeps the part the handlers rely on: the sender stores
// the message itself and returns the stored copy or an error text. The error fields are read at
// call time, so a test can set them after install. The hooks hold references to this object and
// the fixture, so both must outlive any request.
struct FakeSender {
  std::vector<std::pair<ChatMessage, PeerInfo>> texts;
  std::vector<std::pair<PeerInfo, std::string>> files;
  std::optional<std::string> text_error;
  std::optional<std::string> file_error;

  void install(ServerHooks& hooks, Fixture& f) {
    hooks.send_text = [this, &f](ChatMessage m, PeerInfo p) {
      // Recorded before the status is changed, so tests see the message as the handler passed it.
      texts.emplace_back(m, p);
      m.status = text_error ? MessageStatus::Failed : MessageStatus::Done;
      // A failed text is stored as well, before the error is returned, so it stays visible in the
      // history.
      auto s = f.state->history->upsert_history_message(m);
      if (text_error) return ready(std::unexpected(*text_error));
      return ready(s);
    };
    // The return type is spelled out because the branches return different types, which a lambda
    // cannot deduce. A refused file, unlike a failed text, leaves no history entry.
    hooks.send_file = [this, &f](PeerInfo p, std::string path) -> std::expected<ChatMessage, std::string> {
      files.emplace_back(p, path);
      if (file_error) return std::unexpected(*file_error);
      ChatMessage m = stored("file-1", p.id, std::nullopt);
      m.direction = "out";
      m.status = MessageStatus::Sending;
      m.file_path = path;
      return f.state->history->upsert_history_message(m);
    };
  }
};

// Ann can be reached; Zed is known but has port 0. The hooks are set before any request, so no
// test here uses a real sender.
struct LocalSendTest : HandlerTest {
  FakeSender sender;
  void SetUp() override {
    sender.install(*f.hooks, f);
    f.add_peer({.id = "id-1", .nickname = "Ann", .ip = "10.0.0.1", .port = 47812, .last_seen = 1, .platform = "w"});
    f.add_peer({.id = "id-0", .nickname = "Zed", .ip = "10.0.0.5", .port = 0, .last_seen = 1, .platform = "w"});
  }
};

TEST_F(LocalSendTest, TextGoesToTheNamedPeerAndAnswersTheStoredMessage) {
  // Blanks are trimmed from the name for the lookup, but the text goes out unchanged.
  auto res = script("/api/send/text", {{"to", "  Ann "}, {"text", "  leading blanks"}});
  ASSERT_EQ(res.status, http::status::ok) << res.body;
  ASSERT_EQ(sender.texts.size(), 1u);
  const auto& [m, peer] = sender.texts[0];
  EXPECT_EQ(peer.id, "id-1");
  EXPECT_EQ(m.peer_id, "id-1");
  EXPECT_EQ(m.peer_name, "Ann");
  EXPECT_EQ(m.direction, "out");
  EXPECT_EQ(m.kind, "text");
  EXPECT_EQ(m.text, "  leading blanks");
  EXPECT_EQ(m.status, MessageStatus::Done);
  // For an outgoing message the sender is this machine, so both times are the same.
  EXPECT_EQ(m.ts, m.sender_ts);
  EXPECT_EQ(m.id.size(), 36u);
  const auto answer = json::parse(res.body);
  EXPECT_EQ(answer, chat_message_to_value(f.history().back()));
  EXPECT_EQ(keys_of(answer).front(), "batchId");
  // keys_of gives sorted order, so equality means the answer is sent with its keys sorted.
  EXPECT_EQ(top_level_keys_in_text(res.body), keys_of(answer));
}

TEST_F(LocalSendTest, TextRefusals) {
  struct Case {
    json body;
    http::status status;
    std::string text;
  };
  // The not-found text quotes the name as given, blanks included, although the lookup trims it.
  // Blank, null and missing text all get the same answer. Zed is found, so the unknown port gives
  // 502 and not 404.
  const std::vector<Case> cases = {
      {{{"to", " nobody "}, {"text", "x"}},
       http::status::not_found,
       i18n::translate_with_params("backend.server.peerNotFound", {{"peer", " nobody "}})},
      {{{"to", "Ann"}, {"text", " \n\t "}}, http::status::bad_request, i18n::translate("backend.server.textRequired")},
      {{{"to", "Ann"}, {"text", nullptr}}, http::status::bad_request, i18n::translate("backend.server.textRequired")},
      {{{"to", "Ann"}}, http::status::bad_request, i18n::translate("backend.server.textRequired")},
      {{{"to", "Zed"}, {"text", "x"}}, http::status::bad_gateway, i18n::translate("common.peerPortPending")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto res = script("/api/send/text", c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.text);
  }
  EXPECT_TRUE(sender.texts.empty());
  EXPECT_TRUE(f.history().empty());
  // If the entry were missing and translate gave back the key, the comparisons above would match
  // on both sides and prove nothing.
  EXPECT_NE(i18n::translate("backend.server.textRequired"), "backend.server.textRequired");
}

TEST_F(LocalSendTest, FailedDeliveryAnswers502WithTheSendersText) {
  sender.text_error = "Peer unreachable: connection refused";
  auto res = script("/api/send/text", {{"to", "id-1"}, {"text", "x"}});
  EXPECT_EQ(res.status, http::status::bad_gateway);
  EXPECT_EQ(res.body, "Peer unreachable: connection refused");
  ASSERT_EQ(f.history().size(), 1u);
  EXPECT_EQ(f.history()[0].status, MessageStatus::Failed);
}

TEST_F(LocalSendTest, FileGoesThroughTheSender) {
  auto res = script("/api/send/file", {{"to", "10.0.0.1"}, {"path", "/tmp/some file.bin"}});
  ASSERT_EQ(res.status, http::status::ok) << res.body;
  ASSERT_EQ(sender.files.size(), 1u);
  EXPECT_EQ(sender.files[0].first.id, "id-1");
  EXPECT_EQ(sender.files[0].second, "/tmp/some file.bin");
  EXPECT_EQ(json::parse(res.body)["filePath"], "/tmp/some file.bin");

  // An empty path is not missing: the sender refuses it with its own text.
  sender.file_error = "files only";
  // Zed's port 0 does not stop a file: the request reaches the sender, unlike a text. The sender's
  // refusal answers 400 here, where a failed text answers 502.
  res = script("/api/send/file", {{"to", "Zed"}, {"path", ""}});
  EXPECT_EQ(res.status, http::status::bad_request);
  EXPECT_EQ(res.body, "files only");
  EXPECT_EQ(sender.files.size(), 2u);

  // file_error is still set, so a request that wrongly reached the sender would answer "files
  // only" instead of the missing-path text.
  for (json body : {json{{"to", "Ann"}}, json{{"to", "Ann"}, {"path", nullptr}}}) {
    res = script("/api/send/file", body);
    EXPECT_EQ(res.status, http::status::bad_request);
    EXPECT_EQ(res.body, i18n::translate("backend.server.pathRequired"));
  }
  res = script("/api/send/file", {{"to", "ghost"}, {"path", "/tmp/x"}});
  EXPECT_EQ(res.status, http::status::not_found);
  // Still the two earlier calls: neither a missing path nor an unknown peer reaches the sender.
  EXPECT_EQ(sender.files.size(), 2u);
}

TEST_F(LocalSendTest, UnwiredSenderIsAnInternalError) {
  // The peer, text and path below are all valid, so the empty hooks alone explain the 500. The
  // handlers must test a hook before calling it.
  f.hooks->send_text = nullptr;
  f.hooks->send_file = nullptr;
  EXPECT_EQ(script("/api/send/text", {{"to", "Ann"}, {"text", "x"}}).status, http::status::internal_server_error);
  EXPECT_EQ(script("/api/send/file", {{"to", "Ann"}, {"path", "/x"}}).status, http::status::internal_server_error);
}

}  // namespace
}  // namespace corvane::server
