// Every route that makes a history record from an id a peer names: a
// reused id is refused unless it is the same message from the same peer,
// and the record holding it never changes.
#include <gtest/gtest.h>

#include <functional>

#include "net/server/incoming_id.hpp"
#include "net/server/message_routes.hpp"
#include "net/server/upload/chunk_routes.hpp"
#include "net/server/upload/single_receive.hpp"
#include "upload_support.hpp"

namespace corvane::server::testing {
namespace {

// Builds a finished record whose content matches what the routes below send: the text "the words",
// or kept.bin with 3 bytes. A case that reuses its id then differs from the incoming message only
// in the peer, direction or kind it was given, so a refusal can be put down to that one field.
ChatMessage record(std::string id, std::string peer, std::string direction, std::string kind) {
  ChatMessage m;
  m.id = std::move(id);
  m.peer_id = std::move(peer);
  m.peer_name = "Alice";
  m.direction = std::move(direction);
  m.kind = std::move(kind);
  if (m.kind == "text") {
    m.text = "the words";
  } else {
    m.file_name = "kept.bin";
    m.file_size = 3;
  }
  m.status = MessageStatus::Done;
  m.ts = 10;
  return m;
}

// Name and size repeat those of record() for files, and 3 is also the length of the "abc" that the
// routes with a body send, so no upload fails over its size.
UploadMeta meta_from(const std::string& id, const std::string& from) {
  UploadMeta m = alice_meta(id, "kept.bin", 3);
  m.from = from;
  return m;
}

// The ways a peer hands in a record under an id of its choice.
struct RecordRoute {
  // The kind is that of the record the route makes; the tests need it to seed a held record that
  // does or does not match. The send function runs the route to its end on the given fixture.
  std::string name;
  std::string kind;
  std::function<PeerResponse(Fixture&, const std::string& id, const std::string& from)> send;
};

std::vector<RecordRoute> routes() {
  return {
      {"text", "text",
       [](Fixture& f, const std::string& id, const std::string& from) {
         PeerRequest req = make_request("/api/message", {});
         // The sender name differs from the "Alice" of a held record while the text is the same,
         // so neither the words nor a matching name can explain the outcome.
         IncomingText body{.id = id, .from = from, .from_name = "Mallory", .text = "the words", .ts = 5};
         return f.run(receive_text_message(f.ctx(), req, body));
       }},
      {"single upload", "file",
       [](Fixture& f, const std::string& id, const std::string& from) {
         const UploadMeta m = meta_from(id, from);
         // The request only points at the body. It may live on this frame because f.run returns
         // the finished response, not a pending one.
         MemoryBody body("abc");
         PeerRequest req = make_request("/api/upload", {{{"x-lan-meta", upload_meta_to_header(m)}}}, &body);
         return f.run(receive_single_upload(f.ctx(), req));
       }},
      {"chunk init", "file",
       [](Fixture& f, const std::string& id, const std::string& from) {
         const UploadMeta m = meta_from(id, from);
         PeerRequest req = make_request("/api/upload/init", {});
         return f.run(handle_upload_init(f.ctx(), req, m));
       }},
      {"chunk without init", "file",
       [](Fixture& f, const std::string& id, const std::string& from) {
         const UploadMeta m = meta_from(id, from);
         MemoryBody body("abc");
         // No init came before this chunk, so the upload's description travels with chunk 0 in the
         // x-lan-meta header.
         PeerRequest req = make_request(
             "/api/upload/chunk",
             {{{"x-lan-upload-id", id}, {"x-lan-chunk-index", "0"}, {"x-lan-meta", upload_meta_to_header(m)}}}, &body);
         return f.run(handle_upload_chunk(f.ctx(), req));
       }},
  };
}

TEST(IncomingIds, ATakenIdIsRefusedAndItsRecordStays) {
  const std::string alice = alice_meta("", "", 0).from;
  struct Case {
    std::string what;
    ChatMessage held;
    std::string from;
  };
  for (const auto& route : routes()) {
    // Built anew for each route because the held record takes the route's kind. In the first three
    // cases the kind matches and only direction or peer is wrong; the fourth keeps peer and
    // direction and swaps the kind, so the text route meets a held file and the file routes a held
    // text.
    const std::vector<Case> cases = {
        {"this device's own message to the sender", record("m-1", alice, "out", route.kind), alice},
        {"this device's own message to another", record("m-1", "dev-other", "out", route.kind), alice},
        {"another peer's message", record("m-1", "dev-other", "in", route.kind), alice},
        {"the sender's message of another kind", record("m-1", alice, "in", route.kind == "text" ? "file" : "text"),
         alice},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(route.name + ": " + c.what);
      Fixture f;
      // The later comparison uses what the store returned, not c.held, so values the store fills
      // in on insert are covered too.
      const ChatMessage before = f.state->history->upsert_history_message(c.held);
      // Drops the events of the seeding, so that the check for no events below sees the route
      // alone.
      f.app.take_events();
      const PeerResponse res = route.send(f, "m-1", c.from);
      EXPECT_EQ(res.status, http::status::conflict) << res.body;
      const auto history = f.state->history->history_snapshot();
      ASSERT_EQ(history.size(), 1u);
      EXPECT_EQ(chat_message_to_json(history[0]), chat_message_to_json(before));
      EXPECT_TRUE(f.app.take_events().empty());
      // A refusal has to come before the side effects: the sender is not listed as a peer, no
      // upload session opens and no file is created, not even a partial one.
      EXPECT_FALSE(f.state->peers.find(c.from));
      EXPECT_TRUE(f.table->sessions.empty());
      EXPECT_TRUE(files_below(f.recv()).empty());
    }
  }
}

TEST(IncomingIds, TheSameMessageFromTheSamePeerIsAnsweredAsBefore) {
  for (const auto& route : routes()) {
    SCOPED_TRACE(route.name);
    Fixture f;
    const std::string alice = alice_meta("", "", 0).from;
    EXPECT_EQ(route.send(f, "m-1", alice).status, http::status::ok);
    const auto first = f.state->history->find("m-1");
    ASSERT_TRUE(first);
    EXPECT_EQ(route.send(f, "m-1", alice).status, http::status::ok);
    const auto history = f.state->history->history_snapshot();
    ASSERT_EQ(history.size(), 1u);
    // A record that was removed and made again would also leave a history of one, so the sequence
    // number is compared as well as the size.
    EXPECT_EQ(history[0].seq, first->seq);
    EXPECT_EQ(history[0].direction, "in");
  }
}

TEST(IncomingIds, SameMessageNeedsPeerDirectionKindAndText) {
  const ChatMessage text = record("m", "dev-a", "in", "text");
  struct Case {
    std::string what;
    std::function<void(ChatMessage&)> change;
    bool same;
  };
  // Each case starts from an identical copy and changes one field, so the expected answer hangs on
  // that field. The sender's time is not part of the identity: a repeat with sender_ts 99 is still
  // the same message.
  const std::vector<Case> cases = {
      {"identical", [](ChatMessage&) {}, true},
      {"other sender time", [](ChatMessage& m) { m.sender_ts = 99; }, true},
      {"other peer", [](ChatMessage& m) { m.peer_id = "dev-b"; }, false},
      {"outgoing", [](ChatMessage& m) { m.direction = "out"; }, false},
      {"other kind", [](ChatMessage& m) { m.kind = "file"; }, false},
      {"other text", [](ChatMessage& m) { m.text = "rewritten"; }, false},
  };
  for (const auto& c : cases) {
    ChatMessage stored = text;
    c.change(stored);
    EXPECT_EQ(same_incoming_message(stored, text), c.same) << c.what;
  }
}

}  // namespace
}  // namespace corvane::server::testing
