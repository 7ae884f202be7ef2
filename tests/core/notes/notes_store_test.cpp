/*
 * Exercises NotesStore directly: loading and repairing notes.json, adding, changing, removing and
 * reordering notes, and saving after each change. Most tests compare three views that must agree,
 * the returned note, notes_sorted() and the file read back through on_disk(). Loading decides what
 * happens to a bad file, so those tests go on to add a note and check that the kept copy stays as
 * it was. The last tests cover a save that fails and changes made from several threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/util/time.hpp"
#include "notes_fixture.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ids_of;
using testing::names_starting;
using testing::NotesTest;
using testing::read_text;
using testing::sort_indexes_of;
using testing::stored_note;
using testing::write_text;

// The source and its name follow from whether a message is given. Designated initializers run in
// order, so source_name is chosen after the message has been moved out; that works because a
// moved-from optional still reports that it holds a value.
NoteDraft draft(std::string title, std::optional<std::string> message = std::nullopt) {
  return NoteDraft{.title = std::move(title),
                   .content = "body",
                   .color = "#ff9500",
                   .source = message ? "message" : "manual",
                   .source_message_id = std::move(message),
                   .source_name = message ? "小明" : ""};
}

// "undated" comes first with index 2, and the tie at 5 is broken by creation time, 10 before 30.
// The indexes then become 0, 1, 2. A creation time of 0 stands for none and is replaced by the
// time of loading, which the two clock readings enclose.
TEST_F(NotesTest, LoadSortsRenumbersAndDatesThenWritesBack) {
  const std::int64_t before = util::now_millis();
  auto store = load_with({stored_note("late", 5, 30), stored_note("early", 5, 10), stored_note("undated", 2, 0)});
  const std::int64_t after = util::now_millis();

  auto notes = store->notes_sorted();
  EXPECT_EQ(ids_of(notes), (std::vector<std::string>{"undated", "early", "late"}));
  EXPECT_EQ(sort_indexes_of(notes), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_GE(notes[0].created_at, before);
  EXPECT_LE(notes[0].created_at, after);
  EXPECT_EQ(notes[1].created_at, 10);
  EXPECT_EQ(on_disk(), notes) << "the file holds the sorted, renumbered list";
}

// "b" is older than "a" but has the larger index, so the list is already in order and nothing
// needs saving.
TEST_F(NotesTest, LoadOfAnOrderedFileDoesNotRewriteIt) {
  // Spaces the compact writer would drop show whether the file was rewritten.
  const std::string text =
      "[ " + note_to_json(stored_note("a", 0, 5)) + " , " + note_to_json(stored_note("b", 1, 4)) + " ]";
  write_text(file(), text);
  auto store = load_notes_store(file());
  EXPECT_EQ(ids_of(store->notes_sorted()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_text(file()), text);
}

TEST_F(NotesTest, MissingFileGivesEmptyNotebookAndNoFile) {
  auto store = load_notes_store(file());
  EXPECT_TRUE(store->notes_sorted().empty());
  EXPECT_FALSE(fs::exists(file()));
}

// A notebook that does not read is kept beside, byte for byte, before the
// first change could write over it.
TEST_F(NotesTest, UnreadableFileSetAsideBeforeAnySave) {
  // The file must parse as a whole: one note without content, or with a null source, is enough to
  // set the entire list aside. An empty file is treated the same way, unlike a missing one.
  const std::string cases[] = {
      "[{\"id\":\"a\",\"content\":\"x\"",                   // cut short
      "{\"id\":\"a\",\"content\":\"x\"}",                   // not a list
      "[{\"id\":\"a\",\"content\":\"x\"},{\"id\":\"b\"}]",  // one bad note fails the list
      "[{\"id\":\"a\",\"content\":\"x\",\"source\":null}]",
      "",
  };
  for (const std::string& text : cases) {
    // Clears the file and the set-aside copy of the round before. Otherwise the count of one copy
    // below would fail from the second round on.
    for (const auto& name : names_starting(dir_.path(), "notes.json")) fs::remove(dir_.path() / name);
    write_text(file(), text);
    ::testing::internal::CaptureStderr();
    auto store = load_notes_store(file());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(store->notes_sorted().empty()) << text;
    // The bad file is moved away during loading, not at the first save, so its name is free at
    // this point.
    EXPECT_FALSE(fs::exists(file())) << text;
    auto aside = names_starting(dir_.path(), "notes.json.corrupt-");
    ASSERT_EQ(aside.size(), 1u) << text;
    EXPECT_EQ(read_text(dir_.path() / aside[0]), text);
    EXPECT_TRUE(err.starts_with("[corvane] ")) << err;
    // One line break means exactly one line was logged.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    // The first save creates a new notes.json and must not touch the copy.
    store->add_note(draft("new"));
    EXPECT_EQ(on_disk().size(), 1u);
    EXPECT_EQ(read_text(dir_.path() / aside[0]), text);
  }
}

TEST_F(NotesTest, FolderInPlaceOfFileIsSetAside) {
  // A folder cannot be read as a notebook and would also block every later save under that name,
  // so it is moved aside like a bad file.
  fs::create_directory(file());
  ::testing::internal::CaptureStderr();
  auto store = load_notes_store(file());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(names_starting(dir_.path(), "notes.json.corrupt-").size(), 1u);
  store->add_note(draft("new"));
  EXPECT_EQ(on_disk().size(), 1u);
}

// The store itself supplies id, creation time and place, and copies the content into
// original_content. The new index is the largest one plus 1, here 1 + 1 = 2.
TEST_F(NotesTest, AddMakesANewNoteLastInOrder) {
  auto store = load_with({stored_note("a", 0, 1), stored_note("b", 1, 2)});
  const std::int64_t before = util::now_millis();
  Note n = store->add_note(draft("title"));
  EXPECT_TRUE(testing::is_uuid_v4(n.id)) << n.id;
  EXPECT_EQ(n.title, "title");
  EXPECT_EQ(n.content, "body");
  EXPECT_EQ(n.original_content, "body");
  EXPECT_EQ(n.color, "#ff9500");
  EXPECT_EQ(n.source, "manual");
  EXPECT_EQ(n.source_name, "");
  EXPECT_EQ(n.source_message_id, std::nullopt);
  EXPECT_EQ(n.sort_index, 2);
  EXPECT_GE(n.created_at, before);
  EXPECT_EQ(ids_of(store->notes_sorted()).back(), n.id);
  EXPECT_EQ(on_disk(), store->notes_sorted());
  // The temporary file used for saving must be gone once the save is done.
  EXPECT_FALSE(fs::exists(dir_.path() / "notes.json.tmp"));
  // The same draft without a message makes a second note with an id of its own.
  EXPECT_NE(store->add_note(draft("title")).id, n.id);
}

// Without "c" the largest index is 1, so "d" gets 2. Removing "a" then leaves 1 and 2, and "e"
// gets 3; counting the notes would have given 2, which "d" already holds.
TEST_F(NotesTest, AddAfterRemovingTheLastOfThreeTakesTheFreedPlace) {
  auto store = load_with({stored_note("a", 0, 1), stored_note("b", 1, 2), stored_note("c", 2, 3)});
  ASSERT_TRUE(store->remove_note("c"));
  EXPECT_EQ(store->add_note(draft("d")).sort_index, 2);
  ASSERT_TRUE(store->remove_note("a"));
  EXPECT_EQ(store->add_note(draft("e")).sort_index, 3) << "1 + the largest, gaps stay";
}

TEST_F(NotesTest, OneNotePerSourceMessage) {
  auto store = load_notes_store(file());
  Note first = store->add_note(draft("first", "m1"));
  EXPECT_EQ(first.source_message_id, "m1");
  EXPECT_EQ(first.source_name, "小明");
  // The text of the file is kept so that the repeated add can be shown to leave it byte for byte
  // the same.
  const std::string saved = read_text(file());

  Note again = store->add_note(draft("second", "m1"));
  EXPECT_EQ(again, first);
  EXPECT_EQ(read_text(file()), saved) << "nothing stored or saved";
  EXPECT_EQ(store->notes_sorted().size(), 1u);

  EXPECT_NE(store->add_note(draft("other", "m2")).id, first.id);
  EXPECT_EQ(store->notes_sorted().size(), 2u);
  // Notes without a message never count as duplicates of each other.
  store->add_note(draft("plain"));
  // Both plain drafts are stored although they are equal, which brings the count from two to four.
  store->add_note(draft("plain"));
  EXPECT_EQ(store->notes_sorted().size(), 4u);
}

// Passing no colour keeps "#fff", while title and content are replaced. original_content stays at
// its first value, so the text the note began with survives edits.
TEST_F(NotesTest, ChangingKeepsWhatTheChangeDoesNotName) {
  Note base = stored_note("a", 0, 7);
  base.source = "message";
  base.source_name = "小明";
  base.source_message_id = "m1";
  auto store = load_with({base});

  auto updated = store->update_note_content("a", "T", "new body", std::nullopt);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->title, "T");
  EXPECT_EQ(updated->content, "new body");
  EXPECT_EQ(updated->color, "#fff");
  EXPECT_EQ(updated->original_content, base.original_content);
  EXPECT_EQ(updated->sort_index, 0);
  EXPECT_EQ(updated->created_at, 7);
  EXPECT_EQ(updated->source_message_id, "m1");
  EXPECT_EQ(on_disk(), std::vector<Note>{*updated});

  auto recoloured = store->update_note_content("a", "T", "new body", "#000");
  ASSERT_TRUE(recoloured);
  EXPECT_EQ(recoloured->color, "#000");
  auto coloured = store->change_note_color("a", "#123");
  ASSERT_TRUE(coloured);
  EXPECT_EQ(coloured->color, "#123");
  EXPECT_EQ(coloured->content, "new body");
  EXPECT_EQ(on_disk(), std::vector<Note>{*coloured});
}

TEST_F(NotesTest, UnknownIdsChangeAndWriteNothing) {
  auto store = load_with({stored_note("a", 0, 1)});
  // With the file gone, any save would bring it back, so its absence below shows that no call
  // wrote. The store keeps working from memory.
  fs::remove(file());
  EXPECT_EQ(store->update_note_content("A", "x", "y", "z"), std::nullopt) << "ids compare byte for byte";
  EXPECT_EQ(store->change_note_color("b", "z"), std::nullopt);
  EXPECT_EQ(store->remove_note("b"), std::nullopt);
  EXPECT_EQ(store->remove_note_by_source_message("m"), std::nullopt);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(store->notes_sorted(), std::vector<Note>{stored_note("a", 0, 1)});
}

// Removal closes no gaps: "c" still has index 2 on disk after both notes before it are gone.
TEST_F(NotesTest, RemovingKeepsTheOthersAndTheirPlaces) {
  Note from_message = stored_note("b", 1, 2);
  from_message.source_message_id = "m1";
  auto store = load_with({stored_note("a", 0, 1), from_message, stored_note("c", 2, 3)});

  auto removed = store->remove_note_by_source_message("m1");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, from_message);
  EXPECT_EQ(store->remove_note_by_source_message("m1"), std::nullopt);
  EXPECT_EQ(store->remove_note_by_source_message(""), std::nullopt) << "notes without a message never match";

  auto a = store->remove_note("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, "a");
  EXPECT_EQ(on_disk(), std::vector<Note>{stored_note("c", 2, 3)});
}

TEST_F(NotesTest, ReorderPutsNamedNotesFirst) {
  // The notes start in the order a, b, c, d. Named ids come first in the order given and the rest
  // keep their order. In {"x", "b", "b", "zz"} the unknown ids are skipped and the repeat counts
  // once, which gives b, a, c, d. "B" matches nothing, because ids are case-sensitive.
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"c", "a"}, {"c", "a", "b", "d"}},
      {{}, {"a", "b", "c", "d"}},
      {{"d", "c", "b", "a"}, {"d", "c", "b", "a"}},
      {{"x", "b", "b", "zz"}, {"b", "a", "c", "d"}},
      {{"B"}, {"a", "b", "c", "d"}},
      {{"d"}, {"d", "a", "b", "c"}},
  };
  for (const Case& c : cases) {
    // Held out of note order, with a gap and a tie broken by createdAt, so
    // the sort before the reordering and the renumbering both show.
    NotesStore store(file(),
                     {stored_note("c", 4, 3), stored_note("a", 0, 1), stored_note("d", 7, 4), stored_note("b", 4, 2)});
    store.reorder_notes_in_store(c.ids);
    auto notes = store.notes_sorted();
    EXPECT_EQ(ids_of(notes), c.want);
    EXPECT_EQ(sort_indexes_of(notes), (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(on_disk(), notes) << "the file holds the new list in its new order";
  }
}

TEST_F(NotesTest, FailedSaveKeepsTheChangeInMemory) {
  // The parent folder does not exist, so the save cannot succeed. The store neither creates the
  // folder nor takes the note back, and the caller still gets its note.
  auto store = std::make_unique<NotesStore>(dir_.path() / "gone" / "notes.json", std::vector<Note>{});
  Note n = store->add_note(draft("kept"));
  EXPECT_EQ(store->notes_sorted(), std::vector<Note>{n});
  EXPECT_FALSE(fs::exists(dir_.path() / "gone"));
}

// Four threads add ten notes each, so 40 must arrive. Each thread also recolours the notes of
// rounds 0, 3, 6 and 9, which mixes two kinds of change and their saves.
TEST_F(NotesTest, ConcurrentChangesAllReachTheFile) {
  auto store = load_notes_store(file());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        Note n = store->add_note(draft("t" + std::to_string(t)));
        if (i % 3 == 0) store->change_note_color(n.id, "#000");
      }
    });
  }
  // All threads must have ended before the file and the list are compared, or a later save could
  // fall between the two reads.
  for (auto& t : threads) t.join();
  auto disk = on_disk();
  EXPECT_EQ(disk.size(), 40u);
  // A sorted copy is compared, so the test asks for the same notes on both sides and not for a
  // certain order in the file.
  auto sorted = disk;
  sort_into_note_order(sorted);
  EXPECT_EQ(sorted, store->notes_sorted());
  EXPECT_FALSE(fs::exists(dir_.path() / "notes.json.tmp"));
}

}  // namespace
}  // namespace corvane
