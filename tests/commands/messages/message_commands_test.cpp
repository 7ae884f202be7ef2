/*
 * Drives the commands that delete, page, clear, favourite and scan chat messages, and checks each
 * by its returned text, the stored history and the events the app receives. A test seeds history
 * through the fixture's store helpers, runs the command (coroutines through run, plain functions
 * by a direct call) and then reads the shared state back. Recalls go out to a fake peer, which
 * they reach only if the test has first put its port in the peer table. Recorded events pile up
 * until app.clear(), so expected payload lists cover everything since the last clear.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands/messages/delete_commands.hpp"
#include "commands/messages/history_commands.hpp"
#include "net/sender/sender_support.hpp"
#include "records/history_views.hpp"

namespace corvane::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::make_message;

// The app fixture is a base, so its io context, state and app exist before peer and ctx are built
// from them. ctx keeps a pointer to app and must not outlive the fixture.
struct MessageCommandsTest : ::testing::Test, testing::AppFixture {
  testing::FakePeer peer{io.get_executor()};
  CommandContext ctx{state, &app};

  // The fake peer was created on this same io context, so it can answer while the command under
  // test is waiting for it.
  CommandResult run(boost::asio::awaitable<CommandResult> task) { return testing::run_task(io, std::move(task)); }
  // Keeps the order of history(), so one comparison checks both which messages survive and how
  // they are ordered.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& m : history()) out.push_back(m.id);
    return out;
  }
  // Stores a favourited message of kind "file"; without a batch argument the message has no batch
  // id at all, rather than an empty one.
  ChatMessage favourite(std::string id, std::string peer_id, std::optional<std::string> batch = std::nullopt) {
    auto m = make_message(std::move(id), std::move(peer_id), "file");
    m.favorited = true;
    m.batch_id = std::move(batch);
    return store(m);
  }
};

// A recall has two sides: a remove request to the peer, and the local removal with its event. The
// file on disk belongs to neither.
TEST_F(MessageCommandsTest, RecallSendsTheRemoveRequestAndRemovesLocally) {
  add_peer("peer-b", "Bob", peer.port());
  const auto file = write_file("recv/photo.jpg", "jpeg");
  auto m = make_message("m-1", "peer-b", "file", MessageStatus::Done, "in");
  m.file_path = file.string();
  store(m);
  store(make_message("m-2", "peer-b"));

  // The last argument asks for the recall; peer-b is in the table with the fake peer's port, so
  // the request has somewhere to go.
  auto result = run(delete_message(ctx, "m-1", "peer-b", true));
  ASSERT_TRUE(result) << result.error();
  // Success is the JSON text null, not an empty string. Event payloads are JSON too, which is why
  // the ids below carry their own quotes.
  EXPECT_EQ(*result, "null");
  EXPECT_EQ(ids(), std::vector<std::string>{"m-2"});
  EXPECT_TRUE(fs::exists(file));  // the file stays
  EXPECT_EQ(app.payloads("message-removed"), std::vector<std::string>{R"("m-1")"});

  auto recalls = peer.recalls();
  ASSERT_EQ(recalls.size(), 1u);
  EXPECT_EQ(recalls[0].id, "m-1");
  EXPECT_EQ(recalls[0].from, "self-1234");
  EXPECT_EQ(recalls[0].from_name, "Alice");
  EXPECT_FALSE(recalls[0].from_ip.empty());
  EXPECT_GT(recalls[0].ts, 0);

  // Without recall nothing is sent; an unknown id still reports the removal.
  ASSERT_TRUE(run(delete_message(ctx, "m-2", "peer-b", false)));
  // The message need not exist: an id missing from history gives success and an event, just as a
  // real removal does.
  ASSERT_TRUE(run(delete_message(ctx, "nope", "peer-b", false)));
  // Still the one recall from the first delete, so neither of the two later calls sent anything.
  EXPECT_EQ(peer.recalls().size(), 1u);
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(app.payloads("message-removed"), (std::vector<std::string>{R"("m-1")", R"("m-2")", R"("nope")"}));
}

// A recall is best effort: whether the peer is missing from the table or refuses the connection,
// the command succeeds and the local removal happens.
TEST_F(MessageCommandsTest, RecallGoesToThePeerTableAddressOnly) {
  // Absent peer: removed locally, nothing sent.
  store(make_message("a", "peer-b"));
  // The fake peer is listening, but no table entry leads to it. The message's peer id alone gives
  // no address, so no request may arrive.
  ASSERT_TRUE(run(delete_message(ctx, "a", "peer-b", true)));
  EXPECT_TRUE(peer.requests().empty());
  // A peer that cannot be reached: every request fails, the removal goes on.
  add_peer("peer-c", "Carol", testing::closed_port());
  store(make_message("c1", "peer-c"));
  store(make_message("c2", "peer-c"));
  // Two failed requests must not turn into an error or stop the loop; both ids still go out in a
  // single event, in the order given.
  ASSERT_TRUE(run(delete_messages(ctx, {"c1", "c2"}, "peer-c", true)));
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(app.payloads("messages-removed"), std::vector<std::string>{R"(["c1","c2"])"});
}

// A refusal covers the whole call: one favourite in a list or batch keeps its unfavourited
// neighbours as well.
TEST_F(MessageCommandsTest, FavouritesAreNeverDeletedOrRecalled) {
  add_peer("peer-b", "Bob", peer.port());
  favourite("fav", "peer-b", "batch-1");
  store(make_message("plain", "peer-b"));
  // Shares the favourite's batch without being a favourite itself, so the batch refusal below has
  // an ordinary record to protect.
  auto other = make_message("batch-other", "peer-b", "file");
  other.batch_id = "batch-1";
  store(other);

  const std::string refusal = "Unfavorite before deleting";
  EXPECT_EQ(run(delete_message(ctx, "fav", "peer-b", true)).error(), refusal);
  EXPECT_EQ(run(delete_messages(ctx, {"plain", "fav"}, "peer-b", true)).error(), refusal);
  EXPECT_EQ(run(delete_batch(ctx, "batch-1", true)).error(), refusal);
  // History, requests and events are all unchanged, so the favourite check has to come before the
  // first recall and the first removal, not in the middle of the loop.
  EXPECT_EQ(ids(), (std::vector<std::string>{"fav", "plain", "batch-other"}));
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_TRUE(app.all_events().empty());
}

// A running transfer is ended on both devices before its message goes, so
// that nothing of it arrives afterwards; other messages are not touched.
TEST_F(MessageCommandsTest, DeletesEndRunningTransfersFirst) {
  // One message per row; cancelled says whether the delete is expected to call the cancel hook for
  // it.
  struct Case {
    std::string id;
    std::string kind;
    MessageStatus status;
    bool cancelled;
  };
  // Files that are sending, receiving or paused count as running. The text row has the status
  // Sending too, and shows that the status alone is not enough.
  const std::vector<Case> cases = {
      {"sending", "file", MessageStatus::Sending, true}, {"receiving", "file", MessageStatus::Receiving, true},
      {"paused", "file", MessageStatus::Paused, true},   {"done", "file", MessageStatus::Done, false},
      {"failed", "file", MessageStatus::Failed, false},  {"pending", "file", MessageStatus::Pending, false},
      {"text", "text", MessageStatus::Sending, false},
  };
  std::vector<std::string> ended;
  std::vector<std::string> present_when_ended;
  // Replaces the real cancel step and notes whether the message was still in history at that
  // moment. The lookup has to come before the id is moved into ended.
  CancelTransfer cancel = [&](CommandContext c, std::string id, std::string peer_id) -> boost::asio::awaitable<void> {
    EXPECT_EQ(peer_id, "peer-b");
    if (c.state->history->find(id)) present_when_ended.push_back(id);
    ended.push_back(std::move(id));
    co_return;
  };
  std::vector<std::string> wanted;
  for (const auto& c : cases) {
    auto m = make_message(c.id, "peer-b", c.kind, c.status, "out");
    // A batch of its own for each message, so the delete by batch further down hits exactly one
    // row.
    m.batch_id = "batch-" + c.id;
    store(m);
    if (c.cancelled) wanted.push_back(c.id);
  }
  // One at a time, by list and by batch: the same choice each way.
  ASSERT_TRUE(run(delete_message(ctx, cases[0].id, "peer-b", true, cancel)));
  std::vector<std::string> rest;
  // Takes the rows between the first and the last: with seven cases that is indexes 1 to 5, since
  // index 0 went singly and index 6 goes by batch.
  for (std::size_t i = 1; i + 1 < cases.size(); ++i) rest.push_back(cases[i].id);
  ASSERT_TRUE(run(delete_messages(ctx, rest, "peer-b", false, cancel)));
  ASSERT_TRUE(run(delete_batch(ctx, "batch-" + cases.back().id, true, cancel)));
  // Compares order as well: sending from the single delete, then receiving and paused from the
  // list. The text row in the batch adds nothing.
  EXPECT_EQ(ended, wanted);
  // Equal lists mean that each hook call came while its message was still stored, so the transfer
  // ends first and the record goes second.
  EXPECT_EQ(present_when_ended, wanted);
  EXPECT_TRUE(history().empty());
}

// Covers what lists and batches report, including ids that match nothing.
TEST_F(MessageCommandsTest, DeletingListsAndBatches) {
  add_peer("peer-b", "Bob", peer.port());
  // An empty list does nothing at all.
  ASSERT_TRUE(run(delete_messages(ctx, {}, "peer-b", true)));
  EXPECT_TRUE(app.all_events().empty());
  // Unknown batch: nothing.
  ASSERT_TRUE(run(delete_batch(ctx, "no-batch", true)));
  EXPECT_TRUE(app.all_events().empty());

  for (const char* id : {"f1", "f2", "f3"}) {
    auto m = make_message(id, "peer-b", "file");
    m.batch_id = "batch-9";
    store(m);
  }
  store(make_message("keep", "peer-b"));
  // "ghost" was never stored, yet the event repeats the list as it was passed in, not just the ids
  // that were found.
  ASSERT_TRUE(run(delete_messages(ctx, {"ghost", "keep"}, "peer-b", false)));
  EXPECT_EQ(app.payloads("messages-removed"), std::vector<std::string>{R"(["ghost","keep"])"});

  app.clear();
  ASSERT_TRUE(run(delete_batch(ctx, "batch-9", true)));
  EXPECT_TRUE(history().empty());
  // A batch delete gives two events in a fixed order: first the ids of its messages, then the
  // batch id.
  EXPECT_EQ(app.names(), (std::vector<std::string>{"messages-removed", "batch-removed"}));
  EXPECT_EQ(app.payloads("messages-removed")[0], R"(["f1","f2","f3"])");
  EXPECT_EQ(app.payloads("batch-removed")[0], R"("batch-9")");
  // One request goes out for each message of the batch, in stored order; there is no single
  // request for the batch as a whole.
  std::vector<std::string> recalled;
  for (const auto& r : peer.recalls()) recalled.push_back(r.id);
  EXPECT_EQ(recalled, (std::vector<std::string>{"f1", "f2", "f3"}));
}

// Pages run backwards from the newest message, but each page lists its records oldest first. The
// expected JSON is built from the store's own page, whose contents are then checked separately.
TEST_F(MessageCommandsTest, HistoryPages) {
  std::vector<std::string> all;
  for (int i = 1; i <= 100; ++i) {
    auto m = make_message("p" + std::to_string(i), "peer-b");
    if (i == 95) m.batch_id = "big";  // one record of a batch of 41 on the page
    if (i == 96) m.batch_id = "single";
    store(m);
    all.push_back(m.id);
  }
  // These belong to another peer but share batch "big" with p95. The batch therefore has 1 + 40 =
  // 41 records, of which one is on peer-b's page.
  for (int i = 0; i < 40; ++i) {
    auto m = make_message("big-" + std::to_string(i), "peer-x", "file");
    m.batch_id = "big";
    store(m);
  }
  auto page = [&](std::optional<std::string> before, std::uint64_t limit) {
    auto text = get_history_page(ctx, "peer-b", std::move(before), limit);
    EXPECT_TRUE(text);
    return *text;
  };
  auto slice = [&](int from, int to) {  // records from..to, 1-based, inclusive
    std::vector<ChatMessage> out;
    for (const auto& m : history()) {
      // Has to come before the number is parsed: "big-0" without its first letter is "ig-0", on
      // which std::stoi throws.
      if (m.peer_id != "peer-b") continue;
      int n = std::stoi(m.id.substr(1));
      if (n >= from && n <= to) out.push_back(m);
    }
    return out;
  };

  auto newest = state->history->history_page("peer-b", std::nullopt, 30);
  EXPECT_EQ(page(std::nullopt, 30), write_history_page(newest));
  EXPECT_EQ(newest.messages, slice(71, 100));
  EXPECT_TRUE(newest.has_more);
  ASSERT_EQ(newest.batches.size(), 1u);  // "single" has one record: no summary
  EXPECT_EQ(newest.batches[0].batch_id, "big");
  EXPECT_EQ(newest.batches[0].total, 41u);
  // The preview holds 40 of the 41 files. It starts with p95, which was stored before the other
  // records of the batch.
  EXPECT_EQ(newest.batches[0].preview_files.size(), 40u);
  EXPECT_EQ(newest.batches[0].preview_files[0].id, "p95");

  const auto before71 = state->history->history_page("peer-b", "p71", 30);
  // The cursor itself is left out: before p71 with a limit of 30 gives p41 to p70, so adjoining
  // pages neither overlap nor skip a record.
  EXPECT_EQ(before71.messages, slice(41, 70));
  EXPECT_EQ(page("p71", 30), write_history_page(before71));
  const auto before10 = state->history->history_page("peer-b", "p10", 30);
  EXPECT_EQ(before10.messages, slice(1, 9));
  // Only nine records come before p10, fewer than the limit, so this page is the last one.
  EXPECT_FALSE(before10.has_more);
  EXPECT_EQ(page("p10", 30), write_history_page(before10));
  // A cursor that is not found falls back to the newest page instead of giving an error or an
  // empty page.
  EXPECT_EQ(page("unknown-id", 30), page(std::nullopt, 30));
  // With a limit of 0 the page is empty but hasMore stays true, because records exist beyond it; a
  // peer without messages gets false.
  EXPECT_EQ(page(std::nullopt, 0), R"({"messages":[],"batches":[],"hasMore":true})");
  EXPECT_EQ(*get_history_page(ctx, "nobody", std::nullopt, 30), R"({"messages":[],"batches":[],"hasMore":false})");
}

// Pages through a batch by offset and limit, with one meta entry for each file telling whether it
// is still on disk.
TEST_F(MessageCommandsTest, BatchFilePages) {
  for (int i = 0; i < 45; ++i) {
    auto m = make_message("f" + std::to_string(i), "peer-b", "file");
    m.batch_id = "b45";
    // The last record, f44, gets no path, to cover a message that never had a local file.
    if (i < 44) m.file_path = write_file("files/" + std::to_string(i) + ".txt", "x").string();
    store(m);
  }
  // Removed after its message was stored, so only a look at the disk while the page is built can
  // notice it.
  fs::remove(dir.path / "files/3.txt");
  struct Case {
    std::uint64_t offset, limit;
    std::size_t files;
    bool has_more;
  };
  // There is more only while offset + limit is below 45: 20 + 20 = 40 leaves five files, 25 + 20 =
  // 45 leaves none. The last row would wrap round to 0 in a plain 64-bit sum and must still give
  // the 44 files after the first.
  for (const auto& c : {Case{0, 20, 20, true}, Case{40, 20, 5, false}, Case{20, 20, 20, true}, Case{25, 20, 20, false},
                        Case{45, 20, 0, false}, Case{90, 20, 0, false},
                        Case{1, std::numeric_limits<std::uint64_t>::max(), 44, false}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.limit));
    auto text = get_batch_files_page(ctx, "b45", c.offset, c.limit);
    ASSERT_TRUE(text);
    const auto page = state->history->batch_messages("b45", c.offset, c.limit);
    EXPECT_EQ(*text, write_files_page(page));
    EXPECT_EQ(page.total, 45u);
    EXPECT_EQ(page.files.size(), c.files);
    EXPECT_EQ(page.metas.size(), c.files);
    EXPECT_EQ(page.has_more, c.has_more);
    // Pages at or past the end are empty and have no first file to look at.
    if (c.files > 0) {
      EXPECT_EQ(page.files[0].id, "f" + std::to_string(c.offset));
    }
  }
  const auto first = state->history->batch_messages("b45", 0, 45);
  EXPECT_FALSE(first.metas[3].exists);  // deleted from disk
  EXPECT_TRUE(first.metas[4].exists);
  EXPECT_EQ(first.metas[44].path, "");  // no path
  EXPECT_FALSE(first.metas[44].exists);
}

// Clearing is limited to one peer and returns the messages that stay; files on disk are left
// alone.
TEST_F(MessageCommandsTest, ClearMessagesKeepsFavouritesOnRequest) {
  const auto file = write_file("recv/kept.bin", "x");
  auto with_file = make_message("file-1", "peer-b", "file");
  with_file.file_path = file.string();
  store(with_file);
  favourite("fav-1", "peer-b");
  store(make_message("t-1", "peer-b"));
  store(make_message("other", "peer-c"));

  auto kept = clear_messages(ctx, "peer-b", true);
  ASSERT_TRUE(kept);
  // Copied out now, since the second clear removes this message from history.
  const auto fav = *find("fav-1");
  std::string list;
  write_chat_message_list({fav}, list);
  EXPECT_EQ(*kept, list);
  EXPECT_EQ(app.payloads("messages-cleared"),
            std::vector<std::string>{write_messages_cleared(MessagesCleared{"peer-b", {fav}})});
  EXPECT_EQ(ids(), (std::vector<std::string>{"fav-1", "other"}));
  EXPECT_TRUE(fs::exists(file));

  app.clear();
  // Without the flag the favourite goes as well, and peer-c's message still stays.
  EXPECT_EQ(*clear_messages(ctx, "peer-b", false), "[]");
  EXPECT_EQ(app.payloads("messages-cleared"), std::vector<std::string>{R"({"peerId":"peer-b","messages":[]})"});
  EXPECT_EQ(ids(), std::vector<std::string>{"other"});
}

TEST_F(MessageCommandsTest, SetMessageFavorite) {
  store(make_message("m", "peer-b"));
  // An unknown id is no error: the result is the JSON text null.
  EXPECT_EQ(*set_message_favorite(ctx, "ghost", true), "null");
  auto on = set_message_favorite(ctx, "m", true);
  ASSERT_TRUE(on);
  EXPECT_EQ(*on, chat_message_to_json(*find("m")));
  EXPECT_TRUE(find("m")->favorited);
  EXPECT_FALSE(read_chat_message(*set_message_favorite(ctx, "m", false))->favorited);
  // Switching the flag emits nothing, so the caller learns the new state only from the returned
  // message.
  EXPECT_TRUE(app.all_events().empty());
}

// The scan has to tell transfers that are still alive from records left in a running state. Each
// stored message below stands for one combination of status, direction and sign of life.
TEST_F(MessageCommandsTest, ScanMarksStoppedTransfersFailed) {
  auto now = AppState::Clock::now();
  // The lambda reads now by reference, so adding to now moves the app's clock and the test needs
  // no real waiting.
  state->clock = [&] { return now; };
  auto file = [&](std::string id, MessageStatus status, std::string direction,
                  std::optional<std::string> error = std::nullopt) {
    auto m = make_message(std::move(id), "peer-b", "file", std::move(status), std::move(direction));
    m.file_name = "f.bin";
    m.file_size = 100;
    m.transferred = 40;
    m.error_message = std::move(error);
    return store(m);
  };
  file("out-orphan", MessageStatus::Sending, "out");
  file("out-running", MessageStatus::Sending, "out");
  // A registered control is the sign of a live send; out-orphan differs only in having none.
  state->transfers.register_send_control("out-running");
  file("in-sending", MessageStatus::Sending, "in");
  file("in-stale", MessageStatus::Receiving, "in");
  // Touched at the start and then left alone, so it has been idle for 21 + 5 = 26 seconds at the
  // scan. in-silent is never touched at all, and fails too.
  state->transfers.touch_receive_activity("in-stale");
  file("in-fresh", MessageStatus::Receiving, "in");
  file("in-silent", MessageStatus::Receiving, "in");
  file("paused-broken", MessageStatus::Paused, "in", "Transfer interrupted");
  file("paused-user", MessageStatus::Paused, "out");
  // An error of only blanks counts as no error, so this stays paused like one the user stopped;
  // paused-broken has a real text and fails.
  file("paused-blank", MessageStatus::Paused, "out", " \t");
  file("done", MessageStatus::Done, "out");
  store(make_message("text-sending", "peer-b", "text", MessageStatus::Sending));

  now += 21s;
  // Touched after 21 seconds, so in-fresh has been idle for just 5 at the scan and survives. The
  // time limit lies somewhere between 5 and 26 seconds.
  state->transfers.touch_receive_activity("in-fresh");
  now += 5s;

  auto changed = scan_file_statuses(ctx);
  ASSERT_TRUE(changed);
  auto list = *read_chat_message_list(*changed);
  std::vector<std::string> changed_ids;
  for (const auto& m : list) {
    changed_ids.push_back(m.id);
    EXPECT_EQ(m.status, MessageStatus::Failed);
    EXPECT_EQ(m.error_message, "Transfer interrupted");
    // The returned copy must equal the stored record, so the change has been written to history
    // and not just to the answer.
    EXPECT_EQ(find(m.id), m);
  }
  EXPECT_EQ(changed_ids, (std::vector<std::string>{"out-orphan", "in-stale", "in-silent", "paused-broken"}));
  // The idle record of a failed receive is dropped, while the control of the running send is kept.
  EXPECT_FALSE(state->transfers.receive_idle_time("in-stale"));
  EXPECT_TRUE(state->transfers.send_control_for("out-running"));
  EXPECT_EQ(find("paused-user")->status, MessageStatus::Paused);
  EXPECT_EQ(find("in-fresh")->status, MessageStatus::Receiving);
  EXPECT_EQ(find("text-sending")->status, MessageStatus::Sending);

  auto events = app.all_events();
  // Four changed messages with two events each, chat-message first and then transfer.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0].name, "chat-message");
  EXPECT_EQ(events[1].name, "transfer");
  EXPECT_EQ(events[1].payload,
            R"({"id":"out-orphan","peerId":"peer-b","direction":"out","fileName":"f.bin","size":100,)"
            R"("transferred":40,"status":"failed"})");

  app.clear();
  // A second scan finds nothing: failed messages are not picked up again and no event is repeated.
  EXPECT_EQ(*scan_file_statuses(ctx), "[]");
  EXPECT_TRUE(app.all_events().empty());
}

}  // namespace
}  // namespace corvane::commands
