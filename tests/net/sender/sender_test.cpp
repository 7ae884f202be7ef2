/*
 * Runs the sending code against a scripted peer on the loopback address and checks three views of
 * each message: the returned record, the stored history and the emitted events. Texts go through
 * send_text, which delivers to a known peer and queues for an absent one; the flush functions
 * later deliver what is pending. Files stop at the recorded upload start, so their tests look at
 * records and controls and not at transferred bytes. Coroutines advance only while a test runs the
 * fixture's loop, through run_task or run_until.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "net/sender/outgoing.hpp"
#include "net/sender/send_text.hpp"
#include "net/sender/sender_support.hpp"
#include "net/sender/text_delivery.hpp"

namespace corvane::sender {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppFixture;
using testing::FakePeer;
using testing::TestAnswer;

// AppFixture is a base, so its loop exists before the peer is built on it, and the peer is
// destroyed before the fixture drains that loop.
struct SenderTest : ::testing::Test, AppFixture {
  FakePeer peer{io.get_executor()};

  std::expected<ChatMessage, std::string> text(const std::string& peer_id, const std::string& body, bool rich = false) {
    return testing::run_task(io, send_text(app, state, peer_id, body, rich, spawner()));
  }
  // Waits until the delivery has ended, unlike flush_pending_for_peer, which leaves it to the
  // loop. Without a spawner there is no uploader, and pending files stay as they are.
  void flush(const PeerInfo& p, UploadSpawner spawn = {}) {
    testing::run_task(io, flush_pending_messages(app, state, p, std::move(spawn)));
  }
  std::vector<ChatMessage> emitted_messages(std::string_view name = "chat-message") const {
    std::vector<ChatMessage> out;
    for (const auto& payload : app.payloads(name)) out.push_back(*read_chat_message(payload));
    return out;
  }
  std::vector<StoredStatus> statuses(const std::vector<std::string>& ids) const {
    std::vector<StoredStatus> out;
    // A missing record becomes a status no test expects, so it shows up as a mismatch in the list
    // instead of a crash.
    for (const auto& id : ids) out.push_back(find(id) ? find(id)->status : StoredStatus::from_text("(gone)"));
    return out;
  }
};

TEST_F(SenderTest, TextToAKnownPeerArrivesAndEndsDone) {
  add_peer("peer-b", "Bob", peer.port());
  // Blanks at both ends and the newline must survive unchanged, in the record as well as on the
  // wire.
  auto sent = text("peer-b", "  hello 世界\n", true);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->status, MessageStatus::Done);
  EXPECT_EQ(sent->text, "  hello 世界\n");
  EXPECT_EQ(sent->peer_name, "Bob");
  EXPECT_EQ(sent->direction, "out");
  EXPECT_EQ(sent->kind, "text");
  EXPECT_TRUE(sent->rich);
  EXPECT_FALSE(sent->error_message);
  // For an outgoing message both stamps come from the same clock reading, and the peer is sent
  // that same value.
  EXPECT_EQ(sent->ts, sent->sender_ts);
  EXPECT_GT(sent->seq, 0);

  auto texts = peer.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].id, sent->id);
  EXPECT_EQ(texts[0].from, "self-1234");
  EXPECT_EQ(texts[0].from_name, "Alice");
  EXPECT_FALSE(texts[0].from_ip.empty());
  EXPECT_EQ(texts[0].text, "  hello 世界\n");
  EXPECT_EQ(texts[0].ts, sent->ts);
  EXPECT_TRUE(texts[0].rich);
  EXPECT_EQ(peer.requests()[0].header("content-type"), "application/json");

  // Stored once, when the outcome was known.
  EXPECT_EQ(history(), std::vector<ChatMessage>{*sent});
  EXPECT_EQ(emitted_messages(), std::vector<ChatMessage>{*sent});
}

TEST_F(SenderTest, FailedTextsAreStoredFailedAndReportTheError) {
  // Fetched once, before the cases, because the expected text of the refused case has to name the
  // same port.
  const auto dead = testing::closed_port();
  struct Case {
    std::string name;
    std::optional<TestAnswer> answer;  // none: the peer's port is closed
    std::string error;
  };
  const Case cases[] = {
      {"404", TestAnswer::status_only(404), "Send failed, peer returned 404 Not Found"},
      {"500", TestAnswer::status_only(500), "Send failed, peer returned 500 Internal Server Error"},
      {"closed", TestAnswer::close(),
       "Cannot reach the other device: no answer from http://127.0.0.1:" + std::to_string(peer.port()) +
           "/api/message: end of stream"},
      {"refused", std::nullopt,
       "Cannot reach the other device: cannot connect to 127.0.0.1:" + std::to_string(dead) + ": Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) peer.script({*c.answer});
    // Puts the record again under the same id, so the last case replaces the live port with the
    // dead one.
    add_peer("peer-b", "Bob", c.answer ? peer.port() : dead);
    app.clear();
    auto sent = text("peer-b", "hi");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), c.error);
    auto stored = emitted_messages();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, MessageStatus::Failed);
    // The reason goes to the caller as the returned error; the stored record carries only the
    // status Failed.
    EXPECT_FALSE(stored[0].error_message);
    EXPECT_EQ(find(stored[0].id), stored[0]);
  }
}

TEST_F(SenderTest, TextsRefusedBeforeAnythingIsStored) {
  add_peer("peer-b", "Bob", 0);
  // U+3000 is the ideographic space, so blank means more than ASCII whitespace. The port is 0 here
  // too, yet the answer is about the empty text, which shows that this check comes first.
  auto blank = text("peer-b", " \t\n\u3000");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Message cannot be empty");
  auto no_port = text("peer-b", "hi");
  ASSERT_FALSE(no_port);
  EXPECT_EQ(no_port.error(), "Peer port not ready, try again later");
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(app.all_events().empty());
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(SenderTest, OfflineTextsWaitAndGoOutInOrder) {
  // No peer has been added, so the text is queued instead of sent, and the id stands in for the
  // name.
  auto first = text("peer-c", "one");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->peer_name, "peer-c");  // no name known yet
  // An incoming message is enough to teach the name: the texts queued below for peer-b carry "Bob"
  // although no such peer is online.
  store(testing::make_message("in-1", "peer-b", "text", MessageStatus::Done, "in"));

  std::vector<std::string> ids;
  // The middle text has 2001 characters, one more than a known peer would get as plain text. It
  // must be queued and delivered as a text all the same.
  for (const std::string& body : std::vector<std::string>{"one", std::string(2001, 'x'), "three"}) {
    auto queued = text("peer-b", body, false);
    ASSERT_TRUE(queued) << queued.error();
    EXPECT_EQ(queued->status, MessageStatus::Pending);
    EXPECT_EQ(queued->kind, "text");  // a long text for an absent peer stays a text
    EXPECT_EQ(queued->text, body);
    EXPECT_EQ(queued->peer_name, "Bob");
    ids.push_back(queued->id);
  }
  EXPECT_TRUE(peer.requests().empty());
  // One text for peer-c and three for peer-b; the incoming record was put straight into the store
  // and emitted nothing.
  EXPECT_EQ(emitted_messages().size(), 4u);

  const auto bob = add_peer("peer-b", "Bob", peer.port());
  app.clear();
  // Only starts the delivery. Nothing reaches the peer until run_until drives the loop.
  flush_pending_for_peer(state, app, bob);
  ASSERT_TRUE(
      testing::run_until(io, [&] { return statuses(ids) == std::vector<StoredStatus>(3, MessageStatus::Done); }));

  auto texts = peer.texts();
  ASSERT_EQ(texts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(texts[i].id, ids[i]);
  EXPECT_EQ(texts[1].text, std::string(2001, 'x'));
  // Each text was shown as sending, then as done, one after the other.
  std::vector<std::pair<std::string, StoredStatus>> seen;
  for (const auto& m : emitted_messages()) seen.emplace_back(m.id, m.status);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, StoredStatus>>{{ids[0], MessageStatus::Sending},
                                                                     {ids[0], MessageStatus::Done},
                                                                     {ids[1], MessageStatus::Sending},
                                                                     {ids[1], MessageStatus::Done},
                                                                     {ids[2], MessageStatus::Sending},
                                                                     {ids[2], MessageStatus::Done}}));
  EXPECT_FALSE(find(ids[0])->error_message);
  EXPECT_EQ(find(first->id)->status, MessageStatus::Pending);  // another peer's text is not touched
}

TEST_F(SenderTest, AFailedTextStopsTheDeliveryAndTheRestWait) {
  // A connection that breaks says nothing about the text, so it goes back to Pending with the
  // error kept. An answer of 500 is a refusal, so the text becomes Failed and is not tried again.
  // In both cases the delivery stops there.
  struct Case {
    std::string name;
    TestAnswer second;
    MessageStatus second_status;
    bool second_has_error;
  };
  const Case cases[] = {{"unreachable", TestAnswer::close(), MessageStatus::Pending, true},
                        {"refused", TestAnswer::status_only(500), MessageStatus::Failed, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string peer_id = "peer-" + c.name;
    std::vector<std::string> ids;
    for (const char* body : {"1", "2", "3"}) ids.push_back(text(peer_id, body)->id);
    const auto p = add_peer(peer_id, "Bob", peer.port());
    // The same fake peer serves both cases and its log keeps growing, so counts and order are
    // taken from this offset.
    const auto before = peer.texts().size();
    peer.script({TestAnswer::ok(), c.second});
    flush(p);

    EXPECT_EQ(statuses(ids), (std::vector<StoredStatus>{MessageStatus::Done, c.second_status, MessageStatus::Pending}));
    EXPECT_EQ(find(ids[1])->error_message.has_value(), c.second_has_error);
    if (c.second_has_error) {
      EXPECT_TRUE(find(ids[1])->error_message->starts_with("Cannot reach the other device: "));
    }
    EXPECT_FALSE(find(ids[2])->error_message);
    EXPECT_EQ(peer.texts().size() - before, 2u);  // the third was never tried

    // The next delivery picks up what is still pending, in order.
    flush(p);
    EXPECT_EQ(statuses(ids),
              (std::vector<StoredStatus>{
                  MessageStatus::Done,
                  c.second_status == MessageStatus::Pending ? MessageStatus::Done : MessageStatus::Failed,
                  MessageStatus::Done}));
    auto texts = peer.texts();
    std::vector<std::string> order;
    for (std::size_t i = before; i < texts.size(); ++i) order.push_back(texts[i].id);
    if (c.second_status == MessageStatus::Pending) {
      // The unreachable text appears twice, once for the broken attempt and once for the retry,
      // which makes four requests. The refused one appears once, which makes three.
      EXPECT_EQ(order, (std::vector<std::string>{ids[0], ids[1], ids[1], ids[2]}));
      EXPECT_FALSE(find(ids[1])->error_message);
    } else {
      EXPECT_EQ(order, (std::vector<std::string>{ids[0], ids[1], ids[2]}));
    }
  }
}

TEST_F(SenderTest, UnreachableOrPortlessPeerKeepsTextsPending) {
  for (const std::uint16_t port : {testing::closed_port(), std::uint16_t{0}}) {
    SCOPED_TRACE(port);
    // The peer left by the previous round would make text() send at once instead of queueing.
    remove_peer("peer-b");
    std::vector<std::string> ids = {text("peer-b", "a")->id, text("peer-b", "b")->id};
    const auto p = add_peer("peer-b", "Bob", port);
    app.clear();
    flush(p);
    EXPECT_EQ(statuses(ids), (std::vector<StoredStatus>{MessageStatus::Pending, MessageStatus::Pending}));
    ASSERT_TRUE(find(ids[0])->error_message);
    // Port 0 takes the same path as a closed port here: a connection is tried and fails. That
    // differs from send_text, which refuses a known peer without a port beforehand.
    EXPECT_TRUE(
        find(ids[0])->error_message->starts_with("Cannot reach the other device: cannot connect to 127.0.0.1:"));
    // The delivery ended at the first text, so the second has neither an error nor a Sending
    // event.
    EXPECT_FALSE(find(ids[1])->error_message);
    std::vector<StoredStatus> seen;
    for (const auto& m : emitted_messages()) seen.push_back(m.status);
    EXPECT_EQ(seen, (std::vector<StoredStatus>{MessageStatus::Sending, MessageStatus::Pending}));
    // Texts left pending would be picked up first in the next round and spoil its list of events.
    for (const auto& id : ids) state->history->remove_history_message(id);
  }
}

TEST_F(SenderTest, OneDeliveryPerPeerAtATime) {
  std::vector<std::string> ids;
  for (const char* body : {"1", "2", "3"}) ids.push_back(text("peer-b", body)->id);
  const auto p = add_peer("peer-b", "Bob", peer.port());
  // The delays keep the first delivery busy, so an overlapping second one would have time to send
  // the same texts again.
  peer.script({TestAnswer{.delay = 60ms}, TestAnswer{.delay = 60ms}, TestAnswer{.delay = 60ms}});
  flush_pending_for_peer(state, app, p);
  flush_pending_for_peer(state, app, p);
  ASSERT_TRUE(
      testing::run_until(io, [&] { return statuses(ids) == std::vector<StoredStatus>(3, MessageStatus::Done); }));
  flush_pending_for_peer(state, app, p);  // nothing pending any more
  // The condition never holds, so the loop simply runs for 100 ms and gives a surplus request the
  // chance to show up before the count.
  testing::run_until(
      io, [] { return false; }, 100ms);
  EXPECT_EQ(peer.texts().size(), 3u);
  // The guard was released.
  EXPECT_TRUE(state->transfers.try_begin_pending_flush("peer-b"));
}

TEST_F(SenderTest, LongTextsTravelAsFiles) {
  const auto p = add_peer("peer-b", "Bob", peer.port());
  std::string wide;
  // Each of these characters takes 3 bytes in UTF-8, so the string has 2000 characters but 6000
  // bytes. It still travels as a text, which shows that the limit of 2000 counts characters; one
  // more "!" turns it into a file.
  for (int i = 0; i < 2000; ++i) wide += "界";
  struct Case {
    std::string body;
    bool rich;
    bool as_file;
  };
  const Case cases[] = {{std::string(2000, 'a'), false, false},
                        {std::string(2001, 'a'), false, true},
                        {wide, false, false},
                        {wide + "!", false, true},
                        {std::string(2001, 'a'), true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.body.size()) + (c.rich ? " rich" : ""));
    uploads.clear();
    app.clear();
    auto sent = text("peer-b", c.body, c.rich);
    ASSERT_TRUE(sent) << sent.error();
    if (!c.as_file) {
      EXPECT_EQ(sent->kind, "text");
      EXPECT_EQ(sent->status, MessageStatus::Done);
      EXPECT_TRUE(uploads.empty());
      continue;
    }
    EXPECT_EQ(sent->kind, "file");
    EXPECT_EQ(sent->status, MessageStatus::Sending);
    ASSERT_TRUE(sent->file_path);
    const fs::path path(*sent->file_path);
    EXPECT_EQ(path.parent_path(), dir.path / "long-text");
    EXPECT_EQ(sent->file_name, path.filename().string());
    EXPECT_TRUE(sent->file_name->starts_with("Long text-") && sent->file_name->ends_with(".txt"));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.body);
    // The size is in bytes, unlike the limit: the wide text with its "!" gives 6001.
    EXPECT_EQ(sent->file_size, c.body.size());
    EXPECT_FALSE(sent->rich);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].message, *sent);
    EXPECT_EQ(uploads[0].size, c.body.size());
    EXPECT_EQ(uploads[0].peer, p);
    // The record is announced before its transfer, so a listener knows the message by the time
    // progress refers to it.
    EXPECT_EQ(app.names(), (std::vector<std::string>{"chat-message", "transfer"}));
  }

  // A long text to a peer without a port: the file stays written.
  add_peer("peer-b", "Bob", 0);
  // Clears the files of the cases above, so that the count at the end can be exactly one.
  fs::remove_all(dir.path / "long-text");
  auto refused = text("peer-b", std::string(3000, 'q'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Peer port not ready, try again later");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "long-text"), fs::directory_iterator()), 1);
}

TEST_F(SenderTest, FileRecordsForAKnownPeer) {
  // Nothing has to listen on this port, because the spawner only records the start.
  const auto p = add_peer("peer-b", "Bob", 47900);
  const auto file = write_file("docs/a.txt", "12345");
  fs::create_directories(dir.path / "folder");

  // The folder and the missing path are skipped without an error as long as one regular file
  // remains.
  auto batch =
      send_file_batch(app, state, p, {(dir.path / "folder").string(), (dir.path / "missing").string(), file.string()},
                      "batch-1", spawner());
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->size(), 1u);
  const auto& record = (*batch)[0];
  EXPECT_EQ(record.status, MessageStatus::Sending);
  EXPECT_EQ(record.kind, "file");
  EXPECT_EQ(record.file_name, "a.txt");
  EXPECT_EQ(record.file_size, 5u);
  EXPECT_EQ(record.file_path, file.string());
  EXPECT_EQ(record.batch_id, "batch-1");
  EXPECT_EQ(record.peer_name, "Bob");
  // A batch is announced as one list, with no transfer event at this point; a single file further
  // down gives a chat-message followed by a transfer.
  EXPECT_EQ(app.names(), std::vector<std::string>{"chat-messages"});
  EXPECT_EQ(*read_chat_message_list(app.payloads("chat-messages")[0]), *batch);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].path, file);
  // The upload and the transfer registry must share one control, or a cancellation looked up by
  // message id would not reach the running upload.
  EXPECT_EQ(uploads[0].control, state->transfers.send_control_for(record.id));

  struct Refusal {
    std::vector<std::string> paths;
    std::uint16_t port;
    std::string error;
  };
  for (const auto& r : {Refusal{{(dir.path / "folder").string()}, 47900, "Only files can be sent"},
                        Refusal{{}, 47900, "Only files can be sent"},
                        Refusal{{file.string()}, 0, "Peer port not ready, try again later"}}) {
    auto peer_entry = p;
    peer_entry.port = r.port;
    auto refused = send_file_batch(app, state, peer_entry, r.paths, std::nullopt, spawner());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), r.error);
  }
  // With a single path there is nothing to fall back on, so the reason is reported instead of the
  // path being skipped.
  for (const auto& [path, error] : std::vector<std::pair<fs::path, std::string>>{
           {dir.path / "missing", "Cannot read file: No such file or directory"},
           {dir.path / "folder", "Only files can be sent"}}) {
    auto refused = send_files_to_peer(app, state, p, path, std::nullopt, spawner());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), error);
  }
  // Still just the record and upload of the first batch: the refusals stored nothing and started
  // nothing.
  EXPECT_EQ(history().size(), 1u);
  EXPECT_EQ(uploads.size(), 1u);

  app.clear();
  auto single = send_files_to_peer(app, state, p, file, std::nullopt, spawner());
  ASSERT_TRUE(single);
  EXPECT_FALSE(single->batch_id);
  EXPECT_EQ(app.names(), (std::vector<std::string>{"chat-message", "transfer"}));
  EXPECT_EQ(app.payloads("transfer")[0], R"({"id":")" + single->id +
                                             R"(","peerId":"peer-b","direction":"out","fileName":"a.txt","size":5,)"
                                             R"("transferred":0,"status":"sending"})");

  // A restart clears an earlier cancellation and replaces the control.
  state->transfers.mark_transfer_cancelled(single->id);
  // Kept so that the comparison below can tell a new control from the old one reused. A restart
  // that reused it could inherit its cancelled state.
  auto old_control = state->transfers.send_control_for(single->id);
  ASSERT_TRUE(start_file_send(app, state, p, file, *single, 5, spawner()));
  EXPECT_FALSE(state->transfers.is_transfer_cancelled(single->id));
  EXPECT_NE(state->transfers.send_control_for(single->id), old_control);
  auto portless = p;
  portless.port = 0;
  EXPECT_EQ(start_file_send(app, state, portless, file, *single, 5, spawner()).error(),
            "Peer port not ready, try again later");
}

TEST_F(SenderTest, FilesForAnAbsentPeerWaitAndRestartWhenItIsHeard) {
  const auto a = write_file("a.bin", "aa");
  const auto b = write_file("b.bin", "bbb");
  const auto c = write_file("c.bin", "c");
  fs::create_directories(dir.path / "folder");
  // Paths that are not regular files are dropped, so five paths give three records, in the given
  // order and under one batch id.
  auto queued = queue_files_for_offline_peer(
      app, *state, "peer-b",
      {(dir.path / "nope").string(), a.string(), (dir.path / "folder").string(), b.string(), c.string()});
  ASSERT_EQ(queued.size(), 3u);
  for (const auto& m : queued) {
    EXPECT_EQ(m.status, MessageStatus::Pending);
    EXPECT_EQ(m.batch_id, queued[0].batch_id);
    EXPECT_EQ(m.peer_name, "peer-b");
  }
  EXPECT_TRUE(queued[0].batch_id);
  EXPECT_EQ(app.names(), std::vector<std::string>(3, "chat-message"));
  EXPECT_TRUE(queue_files_for_offline_peer(app, *state, "peer-b", {(dir.path / "nope").string()}).empty());

  // Without a port, or without an uploader, the files keep waiting.
  flush(add_peer("peer-b", "Bob", 0), spawner());
  flush(add_peer("peer-b", "Bob", 47900));
  EXPECT_EQ(statuses({queued[0].id, queued[1].id, queued[2].id}), std::vector<StoredStatus>(3, MessageStatus::Pending));
  EXPECT_TRUE(uploads.empty());

  fs::remove(b);
  // Grows the file from 2 to 4 bytes while it waits. The size must be read again when the upload
  // starts, or the record would announce the old one.
  write_file("a.bin", "aaaa");
  flush(add_peer("peer-b", "Bob", 47900), spawner());
  // A file that has vanished fails alone and the next one still starts, whereas a failed text
  // stops the rest of its delivery.
  EXPECT_EQ(statuses({queued[0].id, queued[1].id, queued[2].id}),
            (std::vector<StoredStatus>{MessageStatus::Sending, MessageStatus::Failed, MessageStatus::Sending}));
  EXPECT_EQ(find(queued[1].id)->error_message, "File no longer exists");
  EXPECT_EQ(find(queued[0].id)->file_size, 4u);
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].message.id, queued[0].id);
  EXPECT_EQ(uploads[0].size, 4u);
  EXPECT_EQ(uploads[1].message.id, queued[2].id);
}

TEST(OutgoingFileName, LastComponentOrUnnamed) {
  // Built for its side effect: it loads the translations and selects English, on which "Unnamed
  // file" depends.
  testing::AppFixture f;  // English texts
  EXPECT_EQ(outgoing_file_name("/tmp/x/report.pdf"), "report.pdf");
  EXPECT_EQ(outgoing_file_name("relative/名字.txt"), "名字.txt");
  // A trailing slash is ignored and the folder's own name is used. A path that ends in the root or
  // in "..", or a name that is not valid UTF-8 such as the one with byte 0xff, falls back to the
  // placeholder.
  EXPECT_EQ(outgoing_file_name("/tmp/x/"), "x");
  EXPECT_EQ(outgoing_file_name("/"), "Unnamed file");
  EXPECT_EQ(outgoing_file_name("/tmp/.."), "Unnamed file");
  EXPECT_EQ(outgoing_file_name(std::string("/tmp/bad\xff.txt")), "Unnamed file");
  // make_message defaults to Done, so the Failed status can only come from the copy.
  EXPECT_EQ(failed_copy_of_message(testing::make_message("m", "p")).status, MessageStatus::Failed);
}

}  // namespace
}  // namespace corvane::sender
