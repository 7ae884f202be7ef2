/*
 * Exercises how the list in a HistoryStore reaches history.json and how load_history_store brings
 * it back. Stores made with manual_saves are saved by explicit calls, so the dirty flag can be
 * checked between steps; stores with a short save_interval write from their own thread, and the
 * tests poll the disk for the result. The usual yardstick is that the file equals the compact form
 * of history_snapshot. The loading tests cover repairs to old entries, unreadable files and
 * leftover temporary files, and the last one also replays the journal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <thread>

#include "core/history/history_journal.hpp"
#include "history_fixture.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::compact;
using testing::file_msg;
using testing::ids_of;
using testing::manual_saves;
using testing::read_text;
using testing::TempDir;
using testing::text_msg;
using testing::wait_for;
using testing::write_text;

// Sorted because a directory iterator gives no fixed order. Tests compare the whole listing, so a
// stray temporary file fails them too.
std::vector<std::filesystem::path> entries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// --- the file ------------------------------------------------------------------

TEST(HistoryFile, EmptyStoreIsWrittenAsEmptyArray) {
  TempDir dir;
  HistoryStore store(dir.path() / "history.json", {}, manual_saves());
  store.save_history_file();
  // An empty history has to be written as "[]": a file with no bytes counts as unreadable when it
  // is loaded.
  EXPECT_EQ(read_text(dir.path() / "history.json"), "[]");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::filesystem::path>{"history.json"}));
}

TEST(HistoryFile, HoldsTheCompactListInListOrder) {
  TempDir dir;
  HistoryStore store(dir.path() / "history.json", {}, manual_saves());
  ChatMessage t = text_msg("t", "p");
  // The quote, backslash and line break each need escaping, and the Chinese text takes several
  // bytes per character.
  t.text = "引号\" 反斜杠\\ 换行\n";
  // The store is empty, so t is numbered 1, the seq that "early" brings with it below. With equal
  // seq the earlier ts decides the order.
  store.upsert_history_message(t);
  store.upsert_history_message(file_msg("f", "q", MessageStatus::Done, "batch"));
  store.upsert_history_message(text_msg("early", "p", 1, 1));  // t's seq, earlier ts: sorts first
  EXPECT_TRUE(store.flush());
  EXPECT_FALSE(store.dirty());
  std::string text = read_text(dir.path() / "history.json");
  EXPECT_EQ(text, compact(store.history_snapshot()));
  EXPECT_EQ(ids_of(*read_chat_message_list(text)), (std::vector<std::string>{"early", "t", "f"}));
}

TEST(HistoryFile, SavingThreadWritesChangesWithinAnInterval) {
  TempDir dir;
  HistoryStoreOptions o;
  o.save_interval = 20ms;
  HistoryStore store(dir.path() / "history.json", {}, o);
  store.upsert_history_message(text_msg("a", "p"));
  // Polls because the save happens on the store's own thread; until then the file differs from the
  // list.
  ASSERT_TRUE(wait_for([&] { return read_text(dir.path() / "history.json") == compact(store.history_snapshot()); }));
  EXPECT_FALSE(store.dirty());
  // A second change after a finished save shows that the thread goes on watching and does not stop
  // after its first write.
  store.set_history_message_favorite("a", true);
  ASSERT_TRUE(
      wait_for([&] { return read_text(dir.path() / "history.json").find("\"favorited\":true") != std::string::npos; }));
}

TEST(HistoryFile, UnchangedStoreIsNotRewritten) {
  TempDir dir;
  HistoryStoreOptions o;
  o.save_interval = 10ms;
  HistoryStore store(dir.path() / "history.json", {text_msg("a", "p", 1)}, o);
  // Eight intervals of 10 ms pass. That no file appears shows that messages handed to the
  // constructor do not count as a change.
  std::this_thread::sleep_for(80ms);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "history.json"));
}

// A failed save keeps the change pending; the next pass writes it.
TEST(HistoryFile, FailedSaveStaysDirtyAndIsRetried) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> break_it, mend_it;
  };
  // The two cases fail at different points: without the data folder not even a temporary file can
  // be created, while a folder with contents under the name history.json blocks the final rename.
  const Case cases[] = {
      {"data folder missing", [](const std::filesystem::path& d) { std::filesystem::remove_all(d); },
       [](const std::filesystem::path& d) { std::filesystem::create_directories(d); }},
      {"history.json taken by a folder",
       [](const std::filesystem::path& d) {
         std::filesystem::remove(d / "history.json");
         std::filesystem::create_directories(d / "history.json" / "x");
       },
       [](const std::filesystem::path& d) { std::filesystem::remove_all(d / "history.json"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    auto dir = root.path() / "data";
    std::filesystem::create_directories(dir);
    write_text(dir / "history.json", "[]");
    // Saved by hand: the flag can be watched without a save running.
    HistoryStore by_hand(dir / "history.json", {}, manual_saves());
    HistoryStoreOptions o;
    o.save_interval = 10ms;
    // Both stores use the same path. by_hand is not flushed again until the wait for this store is
    // over; an earlier flush would put its own list in the file being watched.
    HistoryStore store(dir / "history.json", {}, o);
    c.break_it(dir);
    by_hand.upsert_history_message(text_msg("h", "p"));
    EXPECT_FALSE(by_hand.flush());
    EXPECT_TRUE(by_hand.dirty());
    store.upsert_history_message(text_msg("a", "p"));
    EXPECT_FALSE(store.flush());
    std::this_thread::sleep_for(40ms);  // several passes of the saving thread fail meanwhile
    c.mend_it(dir);
    // The saving thread retries with no further change.
    ASSERT_TRUE(wait_for([&] { return read_text(dir / "history.json") == compact(store.history_snapshot()); }));
    // No temporary file is left behind by the failed attempts.
    EXPECT_EQ(entries(dir), (std::vector<std::filesystem::path>{"history.json"}));
    // Mending the folder does not clear the flag; that takes a save that succeeds.
    EXPECT_TRUE(by_hand.dirty());
    EXPECT_TRUE(by_hand.flush());
    EXPECT_FALSE(by_hand.dirty());
  }
}

// Writers on many threads, the saving thread and explicit saves at once: the
// file ends equal to the list, never torn.
TEST(HistoryFile, ConcurrentChangesAndSavesEndConsistent) {
  TempDir dir;
  HistoryStoreOptions o;
  o.save_interval = 1ms;
  HistoryStore store(dir.path() / "history.json", {}, o);
  std::atomic<bool> go{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        store.upsert_history_message(
            file_msg(id, "p" + std::to_string(t), MessageStatus::Sending, "b" + std::to_string(i % 3)));
        store.set_message_status_and_progress(id, MessageStatus::Done, 10);
        // Runs for i = 0, 10, ... 140, which is 15 times, and removes the messages numbered 0, 5,
        // ... 70. Each has been added by then, since i / 2 is at most i, and none is added again.
        if (i % 10 == 0) store.remove_history_message("t" + std::to_string(t) + "-" + std::to_string(i / 2));
        if (i % 7 == 0) store.history_page("p" + std::to_string(t), std::nullopt, 20);
      }
    });
  }
  // Reads the file at arbitrary moments between saves. Each text it finds must parse as a full
  // list, which would fail if a save wrote over the file in place.
  threads.emplace_back([&] {
    while (go) {
      store.flush();
      auto text = read_text(dir.path() / "history.json");
      // There may be nothing to parse until a first save has created the file.
      if (!text.empty()) {
        EXPECT_TRUE(read_chat_message_list(text).has_value());
      }
    }
  });
  // The writers are joined first so that the reading thread overlaps them to the end. It loops
  // until go is false, so joining it before the flag is cleared would hang.
  for (int t = 0; t < 4; ++t) threads[static_cast<std::size_t>(t)].join();
  go = false;
  threads.back().join();
  // Changes made after the last automatic save may still be pending, so they are flushed before
  // the comparison.
  EXPECT_TRUE(store.flush());
  EXPECT_EQ(read_text(dir.path() / "history.json"), compact(store.history_snapshot()));
  // Each of the 4 threads adds 150 messages and removes 15, which leaves 4 * 135 = 540.
  EXPECT_EQ(store.history_snapshot().size(), 4u * (150u - 15u));
}

TEST(HistoryFile, SaveBeforeExitWritesTheCurrentList) {
  TempDir dir;
  HistoryStore store(dir.path() / "history.json", {}, manual_saves());
  store.upsert_history_message(text_msg("a", "p"));
  EXPECT_TRUE(save_history_before_exit(store));
  EXPECT_EQ(read_text(dir.path() / "history.json"), compact(store.history_snapshot()));
  std::filesystem::remove_all(dir.path());
  // Nothing has changed since the save above, yet this call fails: it tries to write even when no
  // change is pending, and the failure leaves the store dirty.
  EXPECT_FALSE(save_history_before_exit(store));
  EXPECT_TRUE(store.dirty());
}

// --- loading -------------------------------------------------------------------

TEST(HistoryLoad, MissingFileGivesAnEmptyStoreQuietly) {
  TempDir dir;
  ::testing::internal::CaptureStderr();
  auto store = load_history_store(dir.path() / "history.json", manual_saves());
  // A missing file is an ordinary first start, so nothing is reported, and the last check shows
  // that loading creates no file either.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(store->history_snapshot().empty());
  EXPECT_EQ(store->next_seq(), 1);
  EXPECT_FALSE(store->dirty());
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(HistoryLoad, NormalisesWhatAnEarlierRunLeftUnfinished) {
  struct Case {
    const char* name;
    const char* direction;
    const char* kind;
    const char* status;
    const char* want_status;
  };
  // The outcome depends on direction, kind and status together. A paused text keeps its status
  // while a paused outgoing file becomes failed, and a status the program does not know is kept as
  // it was written.
  const Case cases[] = {
      {"outgoing text sending", "out", "text", "sending", "pending"},
      {"outgoing file sending", "out", "file", "sending", "failed"},
      {"outgoing file paused", "out", "file", "paused", "failed"},
      {"outgoing text paused stays", "out", "text", "paused", "paused"},
      {"incoming file receiving stays", "in", "file", "receiving", "receiving"},
      {"incoming file sending stays", "in", "file", "sending", "sending"},
      {"outgoing file done stays", "out", "file", "done", "done"},
      {"unknown status stays", "out", "file", "sideways", "sideways"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The seq and the sender_ts set below are already valid, so the status is the one thing left
    // for the load to change. A seq below 1 or an absent sender_ts would cause a rewrite by itself
    // and spoil the comparison with the original text.
    ChatMessage m = text_msg("m", "p", 3, 500);
    m.sender_ts = 42;
    m.direction = c.direction;
    m.kind = c.kind;
    m.status = StoredStatus::from_text(c.status);
    // The spaces around the array are valid JSON, but the store does not write them, so they
    // reveal whether the file was rewritten.
    std::string original = " " + compact({m}) + " ";
    write_text(dir.path() / "history.json", original);
    auto store = load_history_store(dir.path() / "history.json", manual_saves());
    auto snap = store->history_snapshot();
    ASSERT_EQ(snap.size(), 1u);
    EXPECT_EQ(snap[0].status.text(), c.want_status);
    bool changed = std::string(c.status) != c.want_status;
    // Saved at once only when the walk changed something.
    EXPECT_EQ(read_text(dir.path() / "history.json"), changed ? compact(snap) : original);
    EXPECT_FALSE(store->dirty());
  }
}

TEST(HistoryLoad, SortsNumbersAndFillsSenderTs) {
  TempDir dir;
  ChatMessage a = text_msg("a", "p", 5, 10), b = text_msg("b", "p", 0, 20), c = text_msg("c", "p", 0, 5),
              d = text_msg("d", "p", -3, 7), e = text_msg("e", "p", 2, 1);
  a.sender_ts = 1;
  e.sender_ts = 2;
  write_text(dir.path() / "history.json", compact({a, b, c, d, e}));
  auto store = load_history_store(dir.path() / "history.json", manual_saves());
  auto snap = store->history_snapshot();
  // Sorted by (seq, ts) first: d(-3), c(0,5), b(0,20), e(2), a(5); then a seq
  // below 1 becomes the position.
  EXPECT_EQ(ids_of(snap), (std::vector<std::string>{"d", "c", "b", "e", "a"}));
  std::vector<std::int64_t> seqs, sender;
  for (auto& m : snap) seqs.push_back(m.seq), sender.push_back(m.sender_ts);
  // d, c and b have seq -3, 0 and 0 and take their positions 1, 2 and 3; e and a keep 2 and 5.
  // Loaded numbers can therefore repeat, here 2, and need not rise along the list.
  EXPECT_EQ(seqs, (std::vector<std::int64_t>{1, 2, 3, 2, 5}));
  // d, c and b had no sender_ts and take their ts, 7, 5 and 20; e and a keep the 2 and 1 they came
  // with.
  EXPECT_EQ(sender, (std::vector<std::int64_t>{7, 5, 20, 2, 1}));
  // One above the highest seq in the list, 5, and not one above its length, though the two agree
  // here.
  EXPECT_EQ(store->next_seq(), 6);
  EXPECT_EQ(read_text(dir.path() / "history.json"), compact(snap));
  EXPECT_EQ(store->upsert_history_message(text_msg("n", "p")).seq, 6);
}

// A file that does not read is kept aside for the user, never overwritten.
TEST(HistoryLoad, UnreadableFileIsMovedAsideAndTheStoreStartsEmpty) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  // One bad element makes the whole file unreadable: the valid message "a" in front of it is not
  // loaded, as the store must start empty. A second value after a complete array is refused as
  // well.
  const Case cases[] = {
      {"not JSON", [](auto& p) { write_text(p, "[{\"id\":"); }},
      {"empty file", [](auto& p) { write_text(p, ""); }},
      {"an object", [](auto& p) { write_text(p, "{}"); }},
      {"a bad element",
       [](auto& p) { write_text(p, "[" + chat_message_to_json(text_msg("a", "p", 1)) + ",{\"id\":1}]"); }},
      {"trailing content", [](auto& p) { write_text(p, "[] []"); }},
      {"a folder", [](auto& p) { std::filesystem::create_directories(p / "inside"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir.path() / "history.json";
    c.make(path);
    // Noted before the load, which moves the path away.
    bool folder = std::filesystem::is_directory(path);
    std::string original = folder ? "" : read_text(path);
    ::testing::internal::CaptureStderr();
    auto store = load_history_store(path, manual_saves());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(store->history_snapshot().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    auto names = entries(dir.path());
    // Stops the test on a wrong count, since names[0] is used from here on.
    ASSERT_EQ(names.size(), 1u);
    const std::string aside = names[0].string();
    ASSERT_TRUE(aside.starts_with("history.json.corrupt-")) << aside;
    // 21 is the length of "history.json.corrupt-": 12 for the file name and 9 for the rest. What
    // follows must be at least one digit and nothing else.
    EXPECT_TRUE(aside.size() > 21 && std::all_of(aside.begin() + 21, aside.end(), ::isdigit)) << aside;
    EXPECT_TRUE(err.starts_with("[corvane] ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(names[0].string()), std::string::npos) << err;
    if (!folder) {
      EXPECT_EQ(read_text(dir.path() / names[0]), original);
    }
    // New history goes to a fresh file beside the kept one.
    store->upsert_history_message(text_msg("n", "p"));
    EXPECT_TRUE(store->flush());
    EXPECT_EQ(entries(dir.path()).size(), 2u);
  }
}

TEST(HistoryLoad, TwoBrokenFilesInOneMillisecondKeepBoth) {
  TempDir dir;
  auto path = dir.path() / "history.json";
  ::testing::internal::CaptureStderr();
  // The rounds follow each other at once, so the copies may be made within the same millisecond
  // and still need separate names.
  for (int i = 0; i < 3; ++i) {
    write_text(path, "broken " + std::to_string(i));
    load_history_store(path, manual_saves());
  }
  ::testing::internal::GetCapturedStderr();
  auto names = entries(dir.path());
  ASSERT_EQ(names.size(), 3u);
  // Compared as a set, because the order of the names need not be the order in which the copies
  // were made.
  std::set<std::string> contents;
  for (auto& n : names) contents.insert(read_text(dir.path() / n));
  EXPECT_EQ(contents, (std::set<std::string>{"broken 0", "broken 1", "broken 2"}));
}

TEST(HistoryLoad, RemovesTemporaryFilesOfSavesThatDied) {
  TempDir dir;
  // The names to be removed are history.json.tmp and the form with 16 lowercase hex digits in the
  // middle. Uppercase digits, another word in that place or another base name mean the file is not
  // a leftover of this store, and it stays.
  const std::vector<std::filesystem::path> stale = {"history.0123456789abcdef.json.tmp", "history.json.tmp"};
  const std::vector<std::filesystem::path> kept = {"history.0123456789ABCDEF.json.tmp", "history.json",
                                                   "history.mine.json.tmp", "notes.0123456789abcdef.json.tmp"};
  for (const auto& n : stale) write_text(dir.path() / n, "[");
  for (const auto& n : kept) write_text(dir.path() / n, "[]");
  load_history_store(dir.path() / "history.json", manual_saves());
  auto want = kept;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(entries(dir.path()), want);
}

// Without a journal the saving thread rewrites history.json; with one (the
// default) the change reaches the journal, which replays onto history.json.
TEST(HistoryLoad, LoadedStoreSavesByItself) {
  for (const bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "journal" : "no journal");
    TempDir dir;
    const auto history = dir.path() / "history.json";
    write_text(history, compact({text_msg("a", "p", 1)}));
    HistoryStoreOptions o;
    o.save_interval = 10ms;
    o.journal_changes = journal;
    auto store = load_history_store(history, o);
    store->upsert_history_message(text_msg("b", "p"));
    auto on_disk = [&] {
      // A read that does not parse gives an empty string, which matches no list, so the poll
      // simply tries again.
      auto list = read_chat_message_list(read_text(history));
      if (!list) return std::string();
      // Replays the journal onto the list from history.json, so the comparison is with what the
      // two files hold together.
      if (journal) apply_journal(*list, read_journal(read_text(journal_path_for(history))).entries);
      return compact(*list);
    };
    EXPECT_TRUE(wait_for([&] { return on_disk() == compact(store->history_snapshot()); }));
    EXPECT_EQ(store->history_snapshot().size(), 2u);
  }
}

}  // namespace
}  // namespace corvane
