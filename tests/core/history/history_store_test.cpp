/*
 * Tests what the store does to its list in memory: merging and numbering messages, timing
 * transfers, flags, removal, and the queries that give pages, batches and summaries. Each test
 * builds a store from a ready list through make_store, changes or queries it, and compares the
 * results. Time comes from a fake clock where durations matter. The merging and query rules set
 * out case by case are written again as a plain list in Reference, and the last test runs the
 * store and that model side by side over random changes, comparing them after every step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>

#include "history_fixture.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::file_msg;
using testing::ids_of;
using testing::manual_saves;
using testing::TempDir;
using testing::text_msg;

// The messages come from the list, so no test needs a file at this path. The tests leave the
// saving thread off, so dirty shows the effect of their own calls alone.
std::unique_ptr<HistoryStore> make_store(std::vector<ChatMessage> list, HistoryStoreOptions o = manual_saves()) {
  return std::make_unique<HistoryStore>("/nonexistent/history.json", std::move(list), std::move(o));
}

std::vector<std::int64_t> seqs_of(const std::vector<ChatMessage>& list) {
  std::vector<std::int64_t> out;
  for (const auto& m : list) out.push_back(m.seq);
  return out;
}

// --- merging and numbering ----------------------------------------------------

TEST(HistoryMerge, ExistingIdKeepsSeqPlaceLargerDurationAndSenderTs) {
  // Durations and sender times follow different rules: the larger duration wins, whichever side it
  // is on, while a new sender time wins unless it is 0.
  struct Case {
    const char* name;
    std::uint64_t stored_duration, new_duration, want_duration;
    std::int64_t stored_sender_ts, new_sender_ts, want_sender_ts;
  };
  const Case cases[] = {
      {"larger stored duration and zero senderTs", 900, 10, 900, 111, 0, 111},
      {"larger new duration and own senderTs", 10, 900, 900, 111, 222, 222},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatMessage a = text_msg("a", "p", 1), b = text_msg("b", "p", 2), c3 = text_msg("c", "p", 3);
    b.duration_ms = c.stored_duration;
    b.sender_ts = c.stored_sender_ts;
    auto store = make_store({a, b, c3});
    // A known id keeps its seq, so the 77 is ignored: b stays at seq 2 in the middle of the list
    // and next_seq stays at 4. Peer, text and ts are taken from the new message.
    ChatMessage incoming = text_msg("b", "q", 77, 5000);
    incoming.duration_ms = c.new_duration;
    incoming.sender_ts = c.new_sender_ts;
    incoming.text = "edited";
    ChatMessage got = store->upsert_history_message(incoming);
    EXPECT_EQ(got.seq, 2);
    EXPECT_EQ(got.duration_ms, c.want_duration);
    EXPECT_EQ(got.sender_ts, c.want_sender_ts);
    EXPECT_EQ(got.text, "edited");
    auto snap = store->history_snapshot();
    EXPECT_EQ(ids_of(snap), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(snap[1], got);
    EXPECT_EQ(store->next_seq(), 4);
    EXPECT_TRUE(store->dirty());
    // The changed peer is followed by the peer queries.
    EXPECT_EQ(store->history_page("q", std::nullopt, 10).messages.size(), 1u);
    EXPECT_EQ(store->history_page("p", std::nullopt, 10).messages.size(), 2u);
  }
}

TEST(HistoryMerge, NewMessagesAreNumberedAndPlaced) {
  struct Case {
    const char* name;
    std::int64_t seq, ts, sender_ts;
    std::int64_t want_seq, want_next_seq, want_sender_ts;
    std::vector<std::string> want_order;
  };
  // The store holds x (seq 1), y (seq 9, ts 1000); next_seq is 10.
  const Case cases[] = {
      {"seq 0 takes next_seq", 0, 1000, 5, 10, 11, 5, {"x", "y", "n"}},
      {"seq 50 keeps it and moves next_seq", 50, 1000, 5, 50, 51, 5, {"x", "y", "n"}},
      {"lower seq is sorted into place", 5, 1000, 5, 5, 10, 5, {"x", "n", "y"}},
      {"equal seq, earlier ts sorts first", 9, 999, 5, 9, 10, 5, {"x", "n", "y"}},
      {"equal seq and ts stays after", 9, 1000, 5, 9, 10, 5, {"x", "y", "n"}},
      {"zero senderTs takes ts", 0, 4321, 0, 10, 11, 4321, {"x", "y", "n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = make_store({text_msg("x", "p", 1), text_msg("y", "p", 9)});
    ASSERT_EQ(store->next_seq(), 10);
    ChatMessage n = text_msg("n", "p", c.seq, c.ts);
    n.sender_ts = c.sender_ts;
    ChatMessage got = store->upsert_history_message(n);
    EXPECT_EQ(got.seq, c.want_seq);
    EXPECT_EQ(got.sender_ts, c.want_sender_ts);
    EXPECT_EQ(store->next_seq(), c.want_next_seq);
    EXPECT_EQ(ids_of(store->history_snapshot()), c.want_order);
    EXPECT_EQ(ids_of(store->history_page("p", std::nullopt, 10).messages), c.want_order);
  }
}

TEST(HistoryMerge, BatchUpsertMergesInInputOrderThenSorts) {
  auto store = make_store({text_msg("x", "p", 1), text_msg("y", "p", 9)});
  // Merged from left to right: a takes next_seq 10, b keeps its 3, and x is known, so it keeps seq
  // 1 despite the 0. The result follows the input, whereas the list is sorted: x 1, b 3, y 9, a
  // 10.
  auto got = store->upsert_history_messages({text_msg("a", "p", 0), text_msg("b", "p", 3), text_msg("x", "p", 0)});
  EXPECT_EQ(ids_of(got), (std::vector<std::string>{"a", "b", "x"}));
  EXPECT_EQ(seqs_of(got), (std::vector<std::int64_t>{10, 3, 1}));
  EXPECT_EQ(ids_of(store->history_snapshot()), (std::vector<std::string>{"x", "b", "y", "a"}));
  EXPECT_EQ(store->next_seq(), 11);
  EXPECT_TRUE(store->dirty());
}

TEST(HistoryMerge, EmptyBatchChangesNothing) {
  auto store = make_store({text_msg("x", "p", 1)});
  EXPECT_TRUE(store->upsert_history_messages({}).empty());
  EXPECT_FALSE(store->dirty());
}

TEST(HistoryMerge, UpsertOfSameValueStillMarksDirty) {
  auto store = make_store({text_msg("x", "p", 1)});
  // An upsert counts as a change even when it equals the stored message, so dirty means that a
  // write took place, not that a value differs.
  store->upsert_history_message(text_msg("x", "p", 1));
  EXPECT_TRUE(store->dirty());
}

TEST(HistoryMerge, SeqAtTheTopOfTheRangeDoesNotOverflow) {
  auto store = make_store({text_msg("x", "p", std::numeric_limits<std::int64_t>::max())});
  // One more than the largest value would overflow, so next_seq stays at the top. The new message
  // then shares its seq with x; at this end of the range seq no longer tells messages apart.
  EXPECT_EQ(store->next_seq(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(store->upsert_history_message(text_msg("n", "p")).seq, std::numeric_limits<std::int64_t>::max());
}

// --- transfer clocks ----------------------------------------------------------

TEST(HistoryClocks, DurationCountsOnlyRunningTime) {
  struct Step {
    std::chrono::nanoseconds advance;  // before the step
    StoredStatus status;
    bool by_upsert;
  };
  struct Case {
    const char* name;
    const char* kind;
    // The stored duration is compared with the clock's total, not added to it: 10000 stored and 5
    // ms run gives 10000, not 10005.
    std::uint64_t initial_duration;
    std::vector<Step> steps;
    std::uint64_t want_duration;
  };
  // Only sending and receiving run the clock, and periods add up: 100 ms, a pause of 1000 ms, then
  // 250 ms gives 350. Setting a running status again does not restart it, and an unknown status
  // does not stop it, so 30 + 20 ms gives 50. Parts of a millisecond are cut off: 1999999 ns is 1
  // ms.
  const Case cases[] = {
      {"two sending periods",
       "file",
       0,
       {{0ms, MessageStatus::Sending, true},
        {100ms, MessageStatus::Paused, false},
        {1000ms, MessageStatus::Sending, false},
        {250ms, MessageStatus::Done, false}},
       350},
      {"receiving, failed, receiving, done by upsert",
       "file",
       0,
       {{0ms, MessageStatus::Receiving, false},
        {40ms, MessageStatus::Failed, false},
        {5s, MessageStatus::Receiving, true},
        {60ms, MessageStatus::Done, true}},
       100},
      {"repeated sending does not restart the clock",
       "file",
       0,
       {{0ms, MessageStatus::Sending, false},
        {100ms, MessageStatus::Sending, false},
        {100ms, MessageStatus::Done, false}},
       200},
      {"whole milliseconds, truncated",
       "file",
       0,
       {{0ms, MessageStatus::Sending, false}, {1999999ns, MessageStatus::Done, false}},
       1},
      {"done without a clock leaves the duration", "file", 7, {{50ms, MessageStatus::Done, false}}, 7},
      {"a larger stored duration is kept",
       "file",
       10000,
       {{0ms, MessageStatus::Sending, false}, {5ms, MessageStatus::Done, false}},
       10000},
      {"pending stops a running clock",
       "file",
       0,
       {{0ms, MessageStatus::Sending, false}, {30ms, MessageStatus::Pending, false}, {1s, MessageStatus::Done, false}},
       30},
      {"an unknown stored status leaves the clock running",
       "file",
       0,
       {{0ms, MessageStatus::Sending, false},
        {30ms, StoredStatus::from_text("weird"), true},
        {20ms, MessageStatus::Done, false}},
       50},
      {"text messages are never timed",
       "text",
       0,
       {{0ms, MessageStatus::Sending, false}, {500ms, MessageStatus::Done, false}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::chrono::steady_clock::time_point fake{};
    HistoryStoreOptions o = manual_saves();
    o.clock = [&] { return fake; };
    ChatMessage m = file_msg("m", "p", MessageStatus::Pending);
    m.kind = c.kind;
    m.duration_ms = c.initial_duration;
    auto store = make_store({m}, o);
    std::optional<ChatMessage> last;
    for (const auto& s : c.steps) {
      fake += s.advance;
      if (s.by_upsert) {
        ChatMessage u = store->history_snapshot()[0];
        u.status = s.status;
        last = store->upsert_history_message(u);
      } else {
        // The setter is given the enum value, which is why the case with an unknown status text
        // makes that step by upsert.
        last = store->set_message_status("m", s.status.value());
      }
      ASSERT_TRUE(last);
      EXPECT_EQ(last->status, s.status);
    }
    EXPECT_EQ(last->duration_ms, c.want_duration);
    EXPECT_EQ(store->history_snapshot()[0].duration_ms, c.want_duration);
  }
}

TEST(HistoryClocks, ClockOutlivesRemovalOfItsMessage) {
  std::chrono::steady_clock::time_point fake{};
  HistoryStoreOptions o = manual_saves();
  o.clock = [&] { return fake; };
  auto store = make_store({}, o);
  store->upsert_history_message(file_msg("m", "p", MessageStatus::Sending));
  fake += 70ms;
  // The clock is kept by id, not in the message. It started at 0 ms, runs on through the removal,
  // and stops at 70 + 30 = 100 ms when the id comes back as done.
  store->remove_history_message("m");
  fake += 30ms;
  EXPECT_EQ(store->upsert_history_message(file_msg("m", "p", MessageStatus::Done)).duration_ms, 100u);
}

TEST(HistoryStatus, SettersChangeTheFirstMatchOnly) {
  // A list given to the store may hold an id twice. The setters take the one that stands first,
  // here the one with seq 1, and leave the other with its status and byte count.
  auto store = make_store(
      {file_msg("m", "p", MessageStatus::Sending, {}, 1), file_msg("m", "p", MessageStatus::Sending, {}, 2)});
  auto got = store->set_message_status_and_progress("m", MessageStatus::Paused, 4096);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->transferred, 4096u);
  EXPECT_EQ(got->seq, 1);
  auto snap = store->history_snapshot();
  EXPECT_EQ(snap[0].status, MessageStatus::Paused);
  EXPECT_EQ(snap[1].status, MessageStatus::Sending);
  EXPECT_EQ(snap[1].transferred, 0u);
}

TEST(HistoryStatus, UnknownIdChangesNothing) {
  auto store = make_store({file_msg("m", "p")});
  EXPECT_FALSE(store->set_message_status("nope", MessageStatus::Done));
  EXPECT_FALSE(store->set_message_status_and_progress("nope", MessageStatus::Done, 1));
  EXPECT_FALSE(store->set_history_message_favorite("nope", true));
  EXPECT_FALSE(store->dirty());
}

// --- favourites, removal, clearing -------------------------------------------

TEST(HistoryFavorites, FlagChangesOnlyWhenDifferent) {
  auto store = make_store({text_msg("a", "p", 1)});
  // A flag that is already as asked gives the same false result as an unknown id, so a caller
  // cannot tell the two apart by it.
  EXPECT_FALSE(store->set_history_message_favorite("a", false));
  EXPECT_FALSE(store->dirty());
  EXPECT_TRUE(store->set_history_message_favorite("a", true));
  EXPECT_TRUE(store->dirty());
  EXPECT_TRUE(store->history_snapshot()[0].favorited);
}

TEST(HistoryFavorites, NewestFirstStable) {
  // b and c have equal seq and ts. They come out in list order, which reversing a sorted list
  // would not give: that would put c before b.
  ChatMessage a = text_msg("a", "p", 1), b = text_msg("b", "q", 2), c = text_msg("c", "p", 2),
              d = text_msg("d", "p", 3);
  for (auto* m : {&a, &b, &c}) m->favorited = true;
  auto store = make_store({a, b, c, d});
  EXPECT_EQ(ids_of(store->favorited_messages()), (std::vector<std::string>{"b", "c", "a"}));
}

TEST(HistoryRemoval, RemovesEveryMatch) {
  // Unlike the setters, a removal takes all messages with the id, whichever peer they belong to.
  // Both "a" go, and as one was q's only message, q's name can't be found any more.
  auto store = make_store({text_msg("a", "p", 1), text_msg("b", "p", 2), text_msg("a", "q", 3), text_msg("c", "p", 4)});
  store->remove_history_message("zzz");
  EXPECT_FALSE(store->dirty());
  store->remove_history_message("a");
  EXPECT_TRUE(store->dirty());
  EXPECT_EQ(ids_of(store->history_snapshot()), (std::vector<std::string>{"b", "c"}));
  EXPECT_FALSE(store->peer_name_from_history("q"));
  store->remove_history_messages({"c", "nope"});
  EXPECT_EQ(ids_of(store->history_snapshot()), (std::vector<std::string>{"b"}));
  // The survivor is still found by id after the list shrank.
  EXPECT_TRUE(store->set_message_status("b", MessageStatus::Failed));
}

TEST(HistoryRemoval, EmptyOrUnknownIdListsLeaveTheStoreClean) {
  auto store = make_store({text_msg("a", "p", 1)});
  store->remove_history_messages({});
  store->remove_history_messages({"x", "y"});
  EXPECT_FALSE(store->dirty());
}

TEST(HistoryClear, KeepFlagKeepsThePeersFavouritesAndOtherPeers) {
  struct Case {
    bool keep;
    std::vector<std::string> want;
  };
  // With keep, p loses p1 and p3 and keeps its favourite p2. q is untouched either way, favourite
  // or not.
  const Case cases[] = {{true, {"q1", "p2", "q2"}}, {false, {"q1", "q2"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep);
    ChatMessage p2 = text_msg("p2", "p", 3), q2 = text_msg("q2", "q", 4);
    p2.favorited = q2.favorited = true;
    auto store = make_store({text_msg("p1", "p", 1), text_msg("q1", "q", 2), p2, q2, text_msg("p3", "p", 5)});
    store->clear_peer_history("p", c.keep);
    EXPECT_EQ(ids_of(store->history_snapshot()), c.want);
    EXPECT_TRUE(store->dirty());
  }
}

TEST(HistoryClear, NothingToRemoveLeavesTheStoreClean) {
  ChatMessage p1 = text_msg("p1", "p", 1);
  p1.favorited = true;
  auto store = make_store({p1});
  store->clear_peer_history("p", true);
  store->clear_peer_history("nobody", false);
  EXPECT_FALSE(store->dirty());
}

// --- summaries, pending messages, names ----------------------------------------

TEST(HistorySummaries, OnePerPeerInByteOrder) {
  // Equal seq for b's last two messages: the later one in the list wins.
  auto store =
      make_store({text_msg("b1", "b", 1), text_msg("a1", "a", 2), text_msg("b2", "b", 3), text_msg("b3", "b", 3, 10),
                  text_msg("a0", "a", 1, 99999), text_msg("u1", "\xc3\xa9", 4), text_msg("B1", "B", 5)});
  // Just seq and list place decide: b3 wins over b2 with an earlier ts, and a0 loses to a1 with a
  // far later one. Peers are ordered as unsigned bytes, so "B" (0x42) comes before "a" (0x61), and
  // 0xC3 comes last.
  EXPECT_EQ(ids_of(store->history_summaries()), (std::vector<std::string>{"B1", "a1", "b3", "u1"}));
  EXPECT_TRUE(make_store({})->history_summaries().empty());
}

TEST(HistoryPending, OutgoingPendingByKind) {
  ChatMessage t1 = text_msg("t1", "p", 3), t2 = text_msg("t2", "p", 1),
              f1 = file_msg("f1", "p", MessageStatus::Pending, {}, 2);
  ChatMessage in = text_msg("in", "p", 4), done = file_msg("f2", "p", MessageStatus::Done, {}, 5),
              other = text_msg("o", "q", 6);
  // in is left out only for its direction and done only for its status, so each condition of the
  // queries is tried by itself.
  t1.status = t2.status = in.status = other.status = MessageStatus::Pending;
  in.direction = "in";
  auto store = make_store({t2, f1, t1, in, done, other});
  EXPECT_EQ(ids_of(store->pending_outgoing_texts("p")), (std::vector<std::string>{"t2", "t1"}));
  EXPECT_EQ(ids_of(store->pending_outgoing_files("p")), (std::vector<std::string>{"f1"}));
  EXPECT_TRUE(store->peer_has_pending_outgoing("p"));
  EXPECT_TRUE(store->peer_has_pending_outgoing("q"));
  EXPECT_FALSE(store->peer_has_pending_outgoing("r"));
  store->set_message_status("o", MessageStatus::Done);
  EXPECT_FALSE(store->peer_has_pending_outgoing("q"));
}

TEST(HistoryNames, LastMessageOfThePeerNamesIt) {
  ChatMessage a = text_msg("a", "p", 1), b = text_msg("b", "p", 2), c = text_msg("c", "q", 3);
  a.peer_name = "old";
  // An empty name is still an answer: the last message decides, even though an older one has text.
  // No value at all is what a peer without messages gives.
  b.peer_name = "";
  auto store = make_store({a, b, c});
  EXPECT_EQ(store->peer_name_from_history("p"), "");
  EXPECT_FALSE(store->peer_name_from_history("zzz"));
  ChatMessage d = text_msg("d", "p");
  d.peer_name = "新名字";
  store->upsert_history_message(d);
  EXPECT_EQ(store->peer_name_from_history("p"), "新名字");
}

// --- pages and batches -------------------------------------------------------

// Peer "p" has m1..m50 (seq 1..50), interleaved with other peers' messages.
std::unique_ptr<HistoryStore> fifty_messages() {
  std::vector<ChatMessage> list;
  // Both peers draw on one counter, so p's seqs have gaps: o3 takes 4 and m4 gets 5. A page must
  // count p's messages, not subtract seqs.
  std::int64_t seq = 0;
  for (int i = 1; i <= 50; ++i) {
    list.push_back(text_msg("m" + std::to_string(i), "p", ++seq));
    if (i % 3 == 0) list.push_back(text_msg("o" + std::to_string(i), "other", ++seq));
  }
  return make_store(std::move(list));
}

std::vector<std::string> range(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("m" + std::to_string(i));
  return out;
}

TEST(HistoryPage, CutsThePeersConversation) {
  struct Case {
    const char* name;
    const char* peer;
    // The page ends just before this message. An id that is not in the peer's conversation is
    // treated as if none was given.
    std::optional<std::string> before;
    std::uint64_t limit;
    std::vector<std::string> want;
    // True when older messages are left: before m31 there are 30, and a page of 20 leaves 10.
    // Before m21 there are exactly 20, so none are left. Limit 0 returns nothing and still reports
    // more.
    bool has_more;
  };
  const Case cases[] = {
      {"newest page", "p", std::nullopt, 20, range(31, 50), true},
      {"before m31", "p", "m31", 20, range(11, 30), true},
      {"before m5", "p", "m5", 20, range(1, 4), false},
      {"before m21 reaches the start exactly", "p", "m21", 20, range(1, 20), false},
      {"before m1", "p", "m1", 20, {}, false},
      {"unknown before-id", "p", "nope", 20, range(31, 50), true},
      {"another peer's message as before-id", "p", "o3", 20, range(31, 50), true},
      {"limit 0", "p", std::nullopt, 0, {}, true},
      {"limit larger than the conversation", "p", std::nullopt, 100, range(1, 50), false},
      {"limit at the top of the range", "p", "m10", std::numeric_limits<std::uint64_t>::max(), range(1, 9), false},
      {"unknown peer", "nobody", std::nullopt, 20, {}, false},
  };
  auto store = fifty_messages();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryPage page = store->history_page(c.peer, c.before, c.limit);
    EXPECT_EQ(ids_of(page.messages), c.want);
    EXPECT_EQ(page.has_more, c.has_more);
    EXPECT_TRUE(page.batches.empty());
  }
}

// Batch "b45" of 45 files and "b41" of 41 files for peer "p", "one" of a
// single file; "mixed" has two files, one of another peer.
std::unique_ptr<HistoryStore> batches_store() {
  std::vector<ChatMessage> list;
  std::int64_t seq = 0;
  for (int i = 0; i < 45; ++i)
    list.push_back(file_msg("x" + std::to_string(i), "p", MessageStatus::Done, "b45", ++seq));
  for (int i = 0; i < 41; ++i)
    list.push_back(file_msg("y" + std::to_string(i), "p", MessageStatus::Done, "b41", ++seq));
  list.push_back(file_msg("single", "p", MessageStatus::Done, "one", ++seq));
  list.push_back(file_msg("mx1", "q", MessageStatus::Done, "mixed", ++seq));
  list.push_back(file_msg("mx2", "p", MessageStatus::Done, "mixed", ++seq));
  list.push_back(text_msg("t", "p", ++seq));
  return make_store(std::move(list));
}

TEST(HistoryPage, BatchSummariesCoverTheWholeStore) {
  struct Want {
    std::string batch;
    std::uint64_t total;
    // Previews are the first files of the batch, at most 40, wherever the page lies: the newest
    // page holds y39 and y40 but previews y0 to y39.
    std::string first_preview, last_preview;
    std::size_t previews;
  };
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::uint64_t limit;
    std::vector<Want> want;
  };
  // Batches come in the order in which the page first meets them. A batch of one file gets no
  // summary, and the total counts all peers' files, so mixed has 2 though p's page shows only mx2.
  // Before "y2" the 6 messages are x41 to x44, y0 and y1.
  const Case cases[] = {
      // The page holds only the last two files of b41, a single, the mixed
      // batch's own file and a text.
      {"newest page", std::nullopt, 5, {{"b41", 41, "y0", "y39", 40}, {"mixed", 2, "mx1", "mx2", 2}}},
      {"page ending inside b45", "x44", 3, {{"b45", 45, "x0", "x39", 40}}},
      {"page across both batches", "y2", 6, {{"b45", 45, "x0", "x39", 40}, {"b41", 41, "y0", "y39", 40}}},
  };
  auto store = batches_store();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryPage page = store->history_page("p", c.before, c.limit);
    ASSERT_EQ(page.batches.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const auto& b = page.batches[i];
      EXPECT_EQ(b.batch_id, c.want[i].batch);
      EXPECT_EQ(b.total, c.want[i].total);
      ASSERT_EQ(b.preview_files.size(), c.want[i].previews);
      EXPECT_EQ(b.preview_files.front().id, c.want[i].first_preview);
      EXPECT_EQ(b.preview_files.back().id, c.want[i].last_preview);
    }
  }
}

TEST(HistoryBatchFiles, PagesOfOneBatch) {
  struct Case {
    const char* name;
    std::string batch;
    std::uint64_t offset, limit;
    std::string first;  // "" for no files
    std::size_t count;
    std::uint64_t total;
    bool has_more;
  };
  // In 64 bits 44 + kMax would wrap round to 43 and end the page before it began; the end has to
  // saturate instead, leaving x44 alone on the page.
  const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // has_more compares the end of the page with the total: 35 + 10 = 45 is exactly the end, 40 + 10
  // goes past it, and offset 3 with limit 0 leaves 38 of 41 ahead.
  const Case cases[] = {
      {"first page", "b45", 0, 10, "x0", 10, 45, true},
      {"last partial page", "b45", 40, 10, "x40", 5, 45, false},
      {"page ending exactly at the end", "b45", 35, 10, "x35", 10, 45, false},
      {"offset at the total", "b45", 45, 10, "", 0, 45, false},
      {"offset beyond the total", "b45", 100, 10, "", 0, 45, false},
      {"saturating limit", "b45", 44, kMax, "x44", 1, 45, false},
      {"saturating offset", "b45", kMax, kMax, "", 0, 45, false},
      {"limit 0", "b41", 3, 0, "", 0, 41, true},
      {"across peers", "mixed", 0, 10, "mx1", 2, 2, false},
      {"unknown batch", "zzz", 0, 10, "", 0, 0, false},
  };
  auto store = batches_store();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilesPage page = store->batch_messages(c.batch, c.offset, c.limit);
    ASSERT_EQ(page.files.size(), c.count);
    EXPECT_EQ(page.metas.size(), c.count);
    if (c.count) {
      EXPECT_EQ(page.files.front().id, c.first);
    }
    EXPECT_EQ(page.total, c.total);
    EXPECT_EQ(page.has_more, c.has_more);
  }
}

TEST(HistoryBatchFiles, MetasTellWhetherTheFileIsThere) {
  TempDir dir;
  auto file = dir.path() / "there.bin";
  testing::write_text(file, "x");
  std::filesystem::create_directory(dir.path() / "folder");
  std::filesystem::create_symlink(file, dir.path() / "link.bin");
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  struct Case {
    std::optional<std::string> path;
    std::string want_path;
    bool exists;
  };
  // A link counts by what it leads to, and a folder does not count as a file. The path is handed
  // back even when nothing is there; without one it is an empty string.
  const Case cases[] = {
      {file.string(), file.string(), true},
      {(dir.path() / "folder").string(), (dir.path() / "folder").string(), false},
      {(dir.path() / "missing").string(), (dir.path() / "missing").string(), false},
      {(dir.path() / "link.bin").string(), (dir.path() / "link.bin").string(), true},
      {(dir.path() / "dangling").string(), (dir.path() / "dangling").string(), false},
      {std::nullopt, "", false},
      {"", "", false},
  };
  std::vector<ChatMessage> list;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ChatMessage m = file_msg("f" + std::to_string(i), "p", MessageStatus::Done, "b", static_cast<std::int64_t>(i + 1));
    m.file_path = cases[i].path;
    list.push_back(m);
  }
  auto store = make_store(list);
  FilesPage page = store->batch_messages("b", 0, 100);
  ASSERT_EQ(page.metas.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(page.metas[i].path, cases[i].want_path);
    EXPECT_EQ(page.metas[i].exists, cases[i].exists);
  }
}

// A replacement that changes a message's ts may leave the list out of
// (seq, ts) order; the queries must still sort as the order rules say.
TEST(HistoryOrder, QueriesSortCopiesWhenTheListIsOutOfOrder) {
  // All three share seq 5, so ts alone orders them, and a change of ts is enough to break the
  // order.
  auto store = make_store({file_msg("a", "p", MessageStatus::Done, "b", 5, 100),
                           file_msg("b", "p", MessageStatus::Done, "b", 5, 200),
                           file_msg("c", "p", MessageStatus::Done, "b", 5, 300)});
  ChatMessage a = store->history_snapshot()[0];
  a.ts = 400;  // keeps seq 5 and its place, but now sorts last
  store->upsert_history_message(a);
  EXPECT_EQ(ids_of(store->history_snapshot()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ids_of(store->history_page("p", std::nullopt, 10).messages), (std::vector<std::string>{"b", "c", "a"}));
  // In the list a stands first and nothing would come before it. In sorted order it is last, so b
  // and c do.
  EXPECT_EQ(ids_of(store->history_page("p", "a", 10).messages), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ids_of(store->batch_messages("b", 1, 5).files), (std::vector<std::string>{"c", "a"}));
  // The page holds a alone, yet the batch on it is previewed whole and sorted.
  auto page = store->history_page("p", std::nullopt, 1);
  ASSERT_EQ(page.batches.size(), 1u);
  EXPECT_EQ(ids_of(page.batches[0].preview_files), (std::vector<std::string>{"b", "c", "a"}));
  // A batch upsert re-sorts the list itself.
  store->upsert_history_messages({text_msg("d", "p", 0, 1)});
  EXPECT_EQ(ids_of(store->history_snapshot()), (std::vector<std::string>{"b", "c", "a", "d"}));
}

// The indexed store against the plain list semantics, over random changes.
class Reference {
 public:
  // In list order, which a replaced message can leave unsorted. Queries sort copies, so this order
  // stays as the store's snapshot should show it.
  std::vector<ChatMessage> list;
  std::int64_t next_seq = 1;

  // Equal seq and ts count as neither before nor after, so equal messages keep their places only
  // because the sorts are stable.
  static bool before(const ChatMessage& a, const ChatMessage& b) {
    return a.seq < b.seq || (a.seq == b.seq && a.ts < b.ts);
  }
  // Merges without sorting; the callers decide when to sort. A replaced message keeps its place
  // and seq, the larger duration, and its sender time if c has none; the rest comes from c.
  void merge(ChatMessage c) {
    auto it = std::find_if(list.begin(), list.end(), [&](auto& m) { return m.id == c.id; });
    if (it != list.end()) {
      c.seq = it->seq;
      c.duration_ms = std::max(c.duration_ms, it->duration_ms);
      if (c.sender_ts == 0) c.sender_ts = it->sender_ts;
      *it = c;
      return;
    }
    // Negative numbers count as unset too. The + 1 can't overflow here, as the random messages
    // bring seqs below 80.
    if (c.seq < 1)
      c.seq = next_seq++;
    else
      next_seq = std::max(next_seq, c.seq + 1);
    if (c.sender_ts == 0) c.sender_ts = c.ts;
    list.push_back(c);
  }
  // Sorts only if a message was added and it belongs before the one in front of it. A replacement
  // never sorts, and neither does an addition that fits at the end, so a list already out of order
  // stays so: with seq and ts 5, 400 then 5, 200, adding 6, 1 leaves both where they are.
  void upsert(const ChatMessage& m) {
    auto n = list.size();
    merge(m);
    if (list.size() > n && list.size() >= 2 && before(list.back(), list[list.size() - 2]))
      std::stable_sort(list.begin(), list.end(), before);
  }
  // Always sorts, even when each message was a replacement. Hence a batch of one can leave another
  // order than upsert does.
  void upsert_all(const std::vector<ChatMessage>& ms) {
    for (auto& m : ms) merge(m);
    std::stable_sort(list.begin(), list.end(), before);
  }
  std::vector<ChatMessage> of(auto pred) const {
    std::vector<ChatMessage> out;
    for (auto& m : list)
      if (pred(m)) out.push_back(m);
    std::stable_sort(out.begin(), out.end(), before);
    return out;
  }
  std::vector<ChatMessage> summaries() const {
    std::map<std::string, ChatMessage> kept;
    for (auto& m : list) {
      // The >= below lets the later message in the list win among equal seqs, and the map's key
      // order gives the byte order of peers.
      auto it = kept.find(m.peer_id);
      if (it == kept.end())
        kept.emplace(m.peer_id, m);
      else if (m.seq >= it->second.seq)
        it->second = m;
    }
    std::vector<ChatMessage> out;
    for (auto& [_, m] : kept) out.push_back(m);
    return out;
  }
  HistoryPage page(const std::string& peer, const std::optional<std::string>& bid, std::uint64_t limit) const {
    auto all = of([&](auto& m) { return m.peer_id == peer; });
    // Stays at the full size when bid is missing or is not among this peer's messages, which gives
    // the newest page.
    std::size_t end = all.size();
    if (bid)
      for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].id == *bid) {
          end = i;
          break;
        }
    // min keeps the subtraction from going below zero: end 3 with limit 5 gives start 0, end 9
    // with limit 5 gives start 4.
    std::size_t start = end - std::min<std::uint64_t>(end, limit);
    HistoryPage p;
    p.messages.assign(all.begin() + static_cast<std::ptrdiff_t>(start), all.begin() + static_cast<std::ptrdiff_t>(end));
    p.has_more = end > limit;
    std::vector<std::string> seen;
    for (auto& m : p.messages) {
      if (!m.batch_id || std::find(seen.begin(), seen.end(), *m.batch_id) != seen.end()) continue;
      seen.push_back(*m.batch_id);
      auto b = of([&](auto& x) { return x.batch_id == m.batch_id; });
      if (b.size() < 2) continue;
      BatchSummary s{*m.batch_id, b.size(), {}};
      s.preview_files.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(40, b.size())));
      p.batches.push_back(s);
    }
    return p;
  }
};

TEST(HistoryOrder, IndexedQueriesMatchPlainListSemantics) {
  // A fixed seed, so a failure comes back at the same round and step on the next run.
  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Reference ref;
    auto store = make_store({});
    // Small ranges make clashes common: 60 ids give replacements, and ts from 0 to 4 gives ties
    // that only a stable order settles. About two in three messages leave seq to the store. They
    // are all done, and updates make them failed, so no clock runs and the model needs none.
    auto random_msg = [&] {
      ChatMessage m = file_msg("id" + std::to_string(pick(60)), "peer" + std::to_string(pick(4)), MessageStatus::Done);
      m.seq = pick(3) == 0 ? pick(80) : 0;
      m.ts = pick(5);
      if (pick(2)) m.batch_id = "batch" + std::to_string(pick(5));
      m.favorited = pick(4) == 0;
      return m;
    };
    for (int step = 0; step < 200; ++step) {
      // Values from 4 to 9 fall to default, so about six steps in ten are single upserts and the
      // list stays filled.
      switch (pick(10)) {
        case 0: {
          std::vector<ChatMessage> ms;
          for (int k = pick(4); k >= 0; --k) ms.push_back(random_msg());
          ref.upsert_all(ms);
          store->upsert_history_messages(ms);
          break;
        }
        case 1: {
          std::string id = "id" + std::to_string(pick(60));
          std::erase_if(ref.list, [&](auto& m) { return m.id == id; });
          store->remove_history_message(id);
          break;
        }
        case 2:
          // One in five, on top of one in ten: a clear can take away all of one peer's messages
          // out of four peers, and more of them would keep the list short.
          if (pick(5) == 0) {
            std::string peer = "peer" + std::to_string(pick(4));
            bool keep = pick(2);
            std::erase_if(ref.list, [&](auto& m) { return m.peer_id == peer && !(keep && m.favorited); });
            store->clear_peer_history(peer, keep);
          }
          break;
        case 3: {
          // An update in place is the upsert of the changed copy; a change
          // that declines leaves everything as it was.
          std::string id = "id" + std::to_string(pick(60));
          const bool decline = pick(4) == 0;
          // Drawn here and not inside change, because change may run on the model's copy and again
          // in the store, and both runs must do the same.
          const auto transferred = static_cast<std::uint64_t>(pick(100));
          auto change = [&](ChatMessage& m) {
            if (decline) return false;
            m.status = MessageStatus::Failed;
            m.transferred = transferred;
            return true;
          };
          auto first = std::find_if(ref.list.begin(), ref.list.end(), [&](auto& m) { return m.id == id; });
          std::optional<ChatMessage> want;
          if (first != ref.list.end()) {
            ChatMessage copy = *first;
            if (change(copy)) {
              ref.upsert(copy);
              want = *std::find_if(ref.list.begin(), ref.list.end(), [&](auto& m) { return m.id == id; });
            }
          }
          ASSERT_EQ(store->update(id, change), want);
          break;
        }
        default: {
          ChatMessage m = random_msg();
          ref.upsert(m);
          store->upsert_history_message(m);
        }
      }
      ASSERT_EQ(store->history_snapshot(), ref.list);
      ASSERT_EQ(store->history_summaries(), ref.summaries());
      for (int q = 0; q < 3; ++q) {
        std::string peer = "peer" + std::to_string(pick(4));
        std::optional<std::string> before;
        if (pick(2)) before = "id" + std::to_string(pick(60));
        std::uint64_t limit = static_cast<std::uint64_t>(pick(12));
        ASSERT_EQ(store->history_page(peer, before, limit), ref.page(peer, before, limit));
        std::string batch = "batch" + std::to_string(pick(5));
        auto want = ref.of([&](auto& m) { return m.batch_id == batch; });
        auto offset = static_cast<std::uint64_t>(pick(6));
        FilesPage fp = store->batch_messages(batch, offset, 3);
        std::vector<ChatMessage> want_files;
        for (std::size_t i = offset; i < std::min<std::size_t>(offset + 3, want.size()); ++i)
          want_files.push_back(want[i]);
        ASSERT_EQ(fp.files, want_files);
        ASSERT_EQ(fp.total, want.size());
        ASSERT_EQ(store->peer_name_from_history(peer).has_value(),
                  std::any_of(ref.list.begin(), ref.list.end(), [&](auto& m) { return m.peer_id == peer; }));
        // The narrow lookups answer what a search of the whole list would.
        std::string id = "id" + std::to_string(pick(60));
        auto first = std::find_if(ref.list.begin(), ref.list.end(), [&](auto& m) { return m.id == id; });
        ASSERT_EQ(store->find(id), first == ref.list.end() ? std::nullopt : std::optional<ChatMessage>(*first));
        ASSERT_EQ(store->contains(id), first != ref.list.end());
        // Filled in list order, without sorting. find_batch and peer_messages must keep that
        // order, unlike history_page and batch_messages, and the two orders can differ once a
        // replacement has changed a ts.
        std::vector<ChatMessage> of_batch, of_peer;
        for (const auto& m : ref.list) {
          if (m.batch_id == batch) of_batch.push_back(m);
          if (m.peer_id == peer) of_peer.push_back(m);
        }
        ASSERT_EQ(store->find_batch(batch), of_batch);
        ASSERT_EQ(store->has_batch(batch), !of_batch.empty());
        ASSERT_EQ(store->peer_messages(peer), of_peer);
      }
    }
  }
}

}  // namespace
}  // namespace corvane
