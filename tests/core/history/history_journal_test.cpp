/*
 * Tests the history journal from its bytes up to a store that writes one. Entries are built as
 * put, remove or replace, encoded, and read back by read_journal, which also tells how many bytes
 * were valid; apply_journal then replays them onto a list. In the store tests a change goes to the
 * journal, a wait holds the test until it is on disk, and a fold later moves everything into
 * history.json and removes the journal.
 */
#include "core/history/history_journal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "core/history/history_commit.hpp"
#include "history_fixture.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::compact;
using testing::file_msg;
using testing::ids_of;
using testing::read_text;
using testing::TempDir;
using testing::text_msg;
using testing::write_text;

JournalEntry put(std::vector<ChatMessage> messages) {
  return {.op = JournalEntry::Op::Put, .messages = std::move(messages), .ids = {}};
}

JournalEntry remove(std::vector<std::string> ids) {
  return {.op = JournalEntry::Op::Remove, .messages = {}, .ids = std::move(ids)};
}

JournalEntry replace(std::vector<ChatMessage> messages) {
  return {.op = JournalEntry::Op::Replace, .messages = std::move(messages), .ids = {}};
}

std::string encode_all(const std::vector<JournalEntry>& entries) {
  std::string out;
  for (const auto& e : entries) out += encode_journal_entry(e);
  return out;
}

// Order counts, both of the entries and of the ids within one, so ids that come in no fixed order
// must be sorted before they are compared.
bool same_entries(const std::vector<JournalEntry>& a, const std::vector<JournalEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].op != b[i].op || a[i].messages != b[i].messages || a[i].ids != b[i].ids) return false;
  }
  return true;
}

// The status is given as text, so a case can also store one such as "other". The flag is
// overwritten either way: leaving favorited out clears it on a message that had it.
ChatMessage with(ChatMessage m, std::string status, bool favorited = false) {
  m.status = StoredStatus::from_text(status);
  m.favorited = favorited;
  return m;
}

// A data folder's history as the next start sees it.
std::vector<ChatMessage> reloaded(const std::filesystem::path& history) {
  // Loading also folds a journal it finds, so this call can rewrite the folder's files as well as
  // read them.
  return load_history_store(history, testing::manual_saves())->history_snapshot();
}

// --- the entry format -----------------------------------------------------------

TEST(HistoryJournalFormat, EntriesReadBackAsWritten) {
  ChatMessage odd = text_msg("引号\"\\", "p");
  // The length is given because a plain literal would end at the NUL: 17 bytes are kept here where
  // 4 would be.
  odd.text = std::string("nul \0 and\nnewline", 17);
  odd.rich = true;
  const std::vector<std::pair<const char*, std::vector<JournalEntry>>> cases = {
      {"one put", {put({text_msg("a", "p", 1)})}},
      {"a put of several with odd text", {put({odd, file_msg("f", "q", MessageStatus::Done, "batch", 4)})}},
      {"removals of odd ids", {remove({"a", "", std::string("x\0y", 3), "很长的标识"})}},
      {"an empty removal", {remove({})}},
      {"a mixed run", {put({text_msg("a", "p", 1)}), remove({"a"}), put({text_msg("a", "p", 2)})}},
      {"a replace of the whole list", {put({text_msg("a", "p", 1)}), replace({odd, text_msg("b", "q", 2)})}},
      {"a replace with nothing", {replace({})}},
  };
  for (const auto& [name, entries] : cases) {
    SCOPED_TRACE(name);
    const std::string bytes = encode_all(entries);
    const JournalContents got = read_journal(bytes);
    EXPECT_EQ(got.valid_bytes, bytes.size());
    EXPECT_TRUE(same_entries(got.entries, entries));
  }
}

// Whatever is cut off or spoiled in the last entry drops that entry alone.
TEST(HistoryJournalFormat, ADamagedLastEntryIsDroppedAtEveryByte) {
  const std::vector<JournalEntry> before = {put({text_msg("a", "p", 1)}), remove({"zz"}),
                                            put({file_msg("f", "p", MessageStatus::Done, std::nullopt, 2)})};
  const std::string head = encode_all(before);
  const std::string last = encode_journal_entry(put({text_msg("b", "p", 3), text_msg("c", "q", 4)}));
  const std::string whole = head + last;
  for (std::size_t cut = head.size(); cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const JournalContents got = read_journal(std::string_view(whole).substr(0, cut));
    ASSERT_EQ(got.valid_bytes, head.size());
    ASSERT_TRUE(same_entries(got.entries, before));
  }
  for (std::size_t at = head.size(); at < whole.size(); ++at) {
    SCOPED_TRACE("byte flipped at " + std::to_string(at));
    std::string spoiled = whole;
    // One flipped bit changes a byte whatever its value. An ASCII letter only changes case, 'a'
    // (0x61) to 'A' (0x41), so a damaged entry may still look well formed.
    spoiled[at] = static_cast<char>(spoiled[at] ^ 0x20);
    const JournalContents got = read_journal(spoiled);
    ASSERT_EQ(got.valid_bytes, head.size());
    ASSERT_TRUE(same_entries(got.entries, before));
  }
}

// A journal cut anywhere in its last entry, as a kill in mid-write leaves it:
// the start replays what comes before, and the store goes on cleanly.
TEST(HistoryJournalFormat, StartAfterATornWriteReplaysTheEntriesBefore) {
  const ChatMessage base = text_msg("base", "p", 1);
  // The journal removes what history.json holds, so "a" alone in the list shows that both entries
  // were replayed and the torn put of "b" was not.
  const std::string head = encode_journal_entry(put({text_msg("a", "p", 2)})) + encode_journal_entry(remove({"base"}));
  const std::string last = encode_journal_entry(put({text_msg("b", "p", 3)}));
  for (std::size_t cut = head.size(); cut < head.size() + last.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    TempDir dir;
    const auto history = dir.path() / "history.json";
    write_text(history, compact({base}));
    write_text(journal_path_for(history), (head + last).substr(0, cut));
    {
      ::testing::internal::CaptureStderr();
      auto store = load_history_store(history, testing::manual_saves());
      ::testing::internal::GetCapturedStderr();
      ASSERT_EQ(ids_of(store->history_snapshot()), (std::vector<std::string>{"a"}));
      // Folded at the start: history.json holds it all and the journal is gone.
      EXPECT_EQ(read_text(history), compact(store->history_snapshot()));
      EXPECT_FALSE(std::filesystem::exists(journal_path_for(history)));
      store->upsert_history_message(text_msg("after", "p"));
      ASSERT_TRUE(store->wait_changes_durable());
    }
    // The first store is out of scope by now, so this is a second start on the same folder; it
    // must find the entry written after the torn journal was cleared away.
    EXPECT_EQ(ids_of(reloaded(history)), (std::vector<std::string>{"a", "after"}));
  }
}

// --- replay ------------------------------------------------------------------------

// Entries hold whole values, so a journal replayed onto a history.json that
// already holds it (a crash between the fold's rename and the journal's
// removal) changes nothing.
TEST(HistoryJournalReplay, ReplayingFoldedEntriesChangesNothing) {
  const ChatMessage a = text_msg("a", "p", 1), b = text_msg("b", "p", 2), c = text_msg("c", "q", 3);
  const std::vector<std::pair<const char*, std::vector<JournalEntry>>> cases = {
      {"puts and a status change", {put({a}), put({b}), put({with(b, "failed")})}},
      {"a removal then the id again", {put({a}), remove({"a"}), put({with(a, "pending")})}},
      {"a cleared conversation keeping a favourite",
       {put({with(a, "done", true), b}), remove({"b"}), put({c}), put({with(a, "done", false)})}},
      {"removal of what is not there", {remove({"nothing"}), put({c})}},
      {"duplicate ids in the base", {put({with(a, "sending")}), put({with(a, "done")})}},
      {"an import replacing the list, then changes", {put({a}), replace({b, c}), put({with(c, "done")})}},
  };
  for (const auto& [name, entries] : cases) {
    SCOPED_TRACE(name);
    // The starting list is out of seq order and holds the id "a" twice, so each case is also
    // replayed over duplicates.
    std::vector<ChatMessage> base = {text_msg("old", "p", 9), a, with(a, "other")};
    std::vector<ChatMessage> once = base;
    apply_journal(once, entries);
    std::vector<ChatMessage> twice = once;
    // The second run goes back through older states, such as "a" removed and put again, and has to
    // end where the first run did.
    apply_journal(twice, entries);
    EXPECT_EQ(compact(twice), compact(once));

    // The same through the files: history.json already folded, the journal
    // still there, loads as history.json alone.
    TempDir dir;
    const auto folded = dir.path() / "folded" / "history.json";
    const auto replayed = dir.path() / "replayed" / "history.json";
    for (const auto& p : {folded, replayed}) {
      std::filesystem::create_directories(p.parent_path());
      write_text(p, compact(once));
    }
    write_text(journal_path_for(replayed), encode_all(entries));
    // Both sides go through a load, so whatever loading does to such a list happens to both, and
    // only the leftover journal can make a difference.
    EXPECT_EQ(compact(reloaded(replayed)), compact(reloaded(folded)));
  }
}

// --- the store with its journal -----------------------------------------------------

HistoryStoreOptions still_clock() {
  // With time standing still a running transfer lasts 0 ms, so a message that stops receiving
  // gains no duration and can be compared with an expected entry as a whole.
  HistoryStoreOptions o = testing::manual_saves();
  o.clock = [] { return std::chrono::steady_clock::time_point(1h); };
  return o;
}

// Members are built in this order and destroyed in reverse: the path needs the folder, the store
// needs the path, and the store is gone before dir is destroyed.
struct JournalledStore {
  TempDir dir;
  std::filesystem::path history = dir.path() / "history.json";
  std::unique_ptr<HistoryStore> store = load_history_store(history, still_clock());

  // Waits first, as a change may not have reached the file yet when the call that made it returns.
  // EXPECT is used because ASSERT cannot return from a function that has a result.
  std::vector<JournalEntry> on_disk() {
    EXPECT_TRUE(store->wait_changes_durable());
    return read_journal(read_text(journal_path_for(history))).entries;
  }
};

// An import's replace is one entry: a start that finds it only in the
// journal loads the new list, nothing of the old one.
TEST(HistoryJournalStore, AReplacedListLoadsFromTheJournalAlone) {
  JournalledStore j;
  j.store->upsert_history_message(text_msg("old", "p", 1));
  // Puts "old" into history.json and drops the journal, so what is replaced below lies in two
  // places: "old" in the file, "newer-old" in an entry.
  j.store->flush();
  j.store->upsert_history_message(text_msg("newer-old", "p", 2));
  j.store->replace_all({text_msg("x", "q", 1), text_msg("y", "q", 2)});
  ASSERT_TRUE(j.store->wait_changes_durable());
  EXPECT_EQ(ids_of(j.store->history_snapshot()), (std::vector<std::string>{"x", "y"}));
  j.store.reset();
  EXPECT_EQ(ids_of(reloaded(j.history)), (std::vector<std::string>{"x", "y"}));
}

// What reaches the journal: every change that matters, whole; a transfer's
// byte count alone stays for the next full save.
TEST(HistoryJournalStore, ChangesThatMatterAreJournalledProgressIsNot) {
  struct Case {
    const char* name;
    std::function<void(HistoryStore&)> change;
    std::optional<JournalEntry> want;  // nullopt: nothing written
  };
  ChatMessage f = file_msg("f", "p", MessageStatus::Receiving, std::nullopt, 1);
  ChatMessage fav = text_msg("t", "p", 2);
  f.sender_ts = fav.sender_ts = 1000;  // as the store fills it in
  fav.favorited = true;
  // An entry carries the whole message, so a byte count goes along when the status changes with
  // it: the paused case wants transferred 5 as well.
  ChatMessage f_moved = f;
  f_moved.transferred = 5;
  ChatMessage f_done = f_moved;
  f_done.status = MessageStatus::Done;
  // Removal entries name just the ids that were there: asking for "t", "none" and "f" gives an
  // entry with "f" and "t", and asking for "none" gives no entry.
  const Case cases[] = {
      {"bytes transferred by upsert", [&](HistoryStore& s) { s.upsert_history_message(f_moved); }, std::nullopt},
      {"bytes transferred with the same status",
       [](HistoryStore& s) { s.set_message_status_and_progress("f", MessageStatus::Receiving, 7); }, std::nullopt},
      {"the same status again", [](HistoryStore& s) { s.set_message_status("f", MessageStatus::Receiving); },
       std::nullopt},
      {"a final status by upsert", [&](HistoryStore& s) { s.upsert_history_message(f_done); }, put({f_done})},
      {"a status change", [&](HistoryStore& s) { s.set_message_status("f", MessageStatus::Failed); },
       put({with(f, "failed")})},
      {"a status change with progress",
       [&](HistoryStore& s) { s.set_message_status_and_progress("f", MessageStatus::Paused, 5); },
       put({with(f_moved, "paused")})},
      {"a favourite", [&](HistoryStore& s) { s.set_history_message_favorite("t", true); }, put({fav})},
      {"a removal", [](HistoryStore& s) { s.remove_history_message("t"); }, remove({"t"})},
      {"a removal of several",
       [](HistoryStore& s) {
         s.remove_history_messages({"t", "none", "f"});
       },
       remove({"f", "t"})},
      {"a removal of nothing", [](HistoryStore& s) { s.remove_history_messages({"none"}); }, std::nullopt},
      {"a cleared conversation", [](HistoryStore& s) { s.clear_peer_history("p", false); }, remove({"f", "t"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalledStore s;
    // Two messages in one batch upsert make one entry, which is why the count before the change is
    // 1.
    s.store->upsert_history_messages({f, with(fav, "done", false)});
    const std::size_t before = s.on_disk().size();
    ASSERT_EQ(before, 1u);
    c.change(*s.store);
    auto entries = s.on_disk();
    if (!c.want) {
      EXPECT_EQ(entries.size(), before);
      continue;
    }
    ASSERT_EQ(entries.size(), before + 1);
    JournalEntry got = entries.back();
    // The order of removed ids is not fixed, so they are sorted; the expected lists are written in
    // sorted order already.
    if (got.op == JournalEntry::Op::Remove) std::sort(got.ids.begin(), got.ids.end());
    EXPECT_TRUE(same_entries({got}, {*c.want})) << c.name;
  }
}

// A change costs an entry, not a rewrite: history.json is written again
// only once the journal has grown past its threshold, and then the journal
// goes; a flush folds at once.
TEST(HistoryJournalStore, HistoryFileIsRewrittenOnlyWhenTheJournalHasGrown) {
  TempDir dir;
  const auto history = dir.path() / "history.json";
  write_text(history, compact({text_msg("seed", "p", 1)}));
  HistoryStoreOptions o;
  // At this interval the 60 ms below leaves time for about 12 passes, none of which may rewrite
  // the file for a single entry.
  o.save_interval = 5ms;
  auto store = load_history_store(history, o);
  const std::string first = read_text(history);
  store->upsert_history_message(text_msg("a", "p"));
  ASSERT_TRUE(store->wait_changes_durable());
  std::this_thread::sleep_for(60ms);  // many passes of the saving thread
  EXPECT_EQ(read_text(history), first);
  EXPECT_TRUE(std::filesystem::exists(journal_path_for(history)));

  // The status alternates because setting the same one again writes no entry. "a" starts as done,
  // so i = 0 makes it failed, i = 1 done, and each call adds an entry.
  for (std::uint64_t i = 0; i < kJournalFoldEntries; ++i)
    store->set_message_status("a", i % 2 ? MessageStatus::Done : MessageStatus::Failed);
  // The fold happens on the saving thread, at a moment the test cannot know, so it is polled for.
  ASSERT_TRUE(testing::wait_for([&] { return read_text(history) == compact(store->history_snapshot()); }));

  store->upsert_history_message(text_msg("b", "p"));
  ASSERT_TRUE(store->wait_changes_durable());
  EXPECT_TRUE(store->flush());
  EXPECT_EQ(read_text(history), compact(store->history_snapshot()));
  EXPECT_FALSE(std::filesystem::exists(journal_path_for(history)));
}

// Entries made after the fold's snapshot stay in the journal.
TEST(HistoryJournalStore, EntriesAfterTheFoldStay) {
  TempDir dir;
  const auto path = dir.path() / "history.journal";
  auto journal = HistoryJournal::open(path, 0);
  ASSERT_TRUE(journal);
  // append hands back a mark for its entry. wait takes it to hold until that entry is on disk, and
  // discard_through takes it as the last entry to drop.
  const auto first = journal->append(encode_journal_entry(put({text_msg("a", "p", 1)})));
  const auto second = journal->append(encode_journal_entry(remove({"x"})));
  ASSERT_TRUE(journal->wait(second));
  journal->discard_through(first);
  EXPECT_TRUE(same_entries(read_journal(read_text(path)).entries, {remove({"x"})}));
  const auto third = journal->append(encode_journal_entry(remove({"y"})));
  ASSERT_TRUE(journal->wait(third));
  EXPECT_TRUE(same_entries(read_journal(read_text(path)).entries, {remove({"x"}), remove({"y"})}));
  journal->discard_through(third);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Many writers at once: each is woken once its own change is on disk, and
// every change is there.
TEST(HistoryJournalStore, ConcurrentChangesAllReachTheDisk) {
  JournalledStore s;
  constexpr int kThreads = 8, kEach = 50;
  std::atomic<int> settled_ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        s.store->upsert_history_message(text_msg("m" + std::to_string(t) + "-" + std::to_string(i), "p"));
        if (s.store->wait_changes_durable()) ++settled_ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(settled_ok.load(), kThreads * kEach);
  std::vector<ChatMessage> replayed;
  // No saving thread runs, so nothing is folded away and the journal alone must hold all 8 * 50 =
  // 400 messages. Their ids differ, such as "m3-17", so a lost entry would show as a smaller
  // count.
  apply_journal(replayed, s.on_disk());
  EXPECT_EQ(replayed.size(), static_cast<std::size_t>(kThreads * kEach));
}

// The coroutine form resumes on its own executor once the change is on disk.
TEST(HistoryJournalStore, CoroutineWaitResumesOnceDurable) {
  JournalledStore s;
  boost::asio::io_context io;
  // Empty until the coroutine gets to its end, so a wait that never resumed cannot be mistaken for
  // one that returned false.
  std::optional<bool> result;
  std::vector<JournalEntry> seen;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        s.store->upsert_history_message(text_msg("a", "p"));
        const bool ok = co_await history_changes_durable(*s.store);
        // Read at once on resuming: the entry has to be in the file at this point, not merely by
        // the time run returns.
        seen = read_journal(read_text(journal_path_for(s.history))).entries;
        result = ok;
      },
      boost::asio::detached);
  io.run();
  EXPECT_EQ(result, std::optional<bool>(true));
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace corvane
