/*
 * Checks the command functions that sit between a caller and the NotesStore. They refuse blank
 * content before it reaches the store, and otherwise hand on the store's answer, where an empty
 * optional means that nothing was changed. The tests look at the returned note, the list in memory
 * and notes.json, since a refused command must leave all three alone.
 */
#include "core/notes/note_commands.hpp"

#include <gtest/gtest.h>

#include "notes_fixture.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::NotesTest;
using testing::read_text;
using testing::stored_note;

// Only the fields a test cares about are parameters. Leaving out the message makes a note that can
// never collide with another one by its source message.
CreateNoteArgs args(std::string content, std::optional<std::string> message = std::nullopt, std::string title = "t") {
  return CreateNoteArgs{.title = std::move(title),
                        .content = std::move(content),
                        .color = "#8e8e93",
                        .source = "manual",
                        .source_message_id = std::move(message),
                        .source_name = std::nullopt};
}

TEST_F(NotesTest, CreateRefusesBlankContentAndKeepsTheRestUntrimmed) {
  auto store = load_notes_store(file());
  // Blank covers more than ASCII spaces: the last entry is the ideographic space U+3000.
  for (const char* blank : {"", "   ", "\n\t", "\u3000"}) {
    EXPECT_EQ(create_note(*store, args(blank)), std::nullopt) << blank;
  }
  EXPECT_TRUE(get_notes(*store).empty());
  EXPECT_FALSE(fs::exists(file())) << "nothing stored, nothing written";

  auto note = create_note(*store, args("  word \n"));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->content, "  word \n");
  EXPECT_EQ(note->original_content, "  word \n");
  EXPECT_EQ(note->source_name, "") << "no sourceName gives the empty text";
  EXPECT_EQ(note->source_message_id, std::nullopt);
  EXPECT_EQ(get_notes(*store), std::vector<Note>{*note});
}

// The second call succeeds but returns the stored note, so its own title and content are dropped
// and the list keeps one entry.
TEST_F(NotesTest, CreateFromTheSameMessageTwiceGivesTheFirstNote) {
  auto store = load_notes_store(file());
  auto first = create_note(*store, args("hello", "m1", "first"));
  auto second = create_note(*store, args("other", "m1", "second"));
  ASSERT_TRUE(first);
  EXPECT_EQ(second, first);
  EXPECT_EQ(get_notes(*store).size(), 1u);
  EXPECT_EQ(get_notes(*store)[0].title, "first");
}

TEST_F(NotesTest, UpdateRefusesBlankContentAndUnknownIds) {
  auto store = load_with({stored_note("a", 0, 1)});
  const std::string saved = read_text(file());
  // The content is a space and a no-break space, which together still count as blank. The id
  // exists, so only the content can be the reason for the refusal.
  EXPECT_EQ(update_note(*store, {.id = "a", .title = "x", .content = " \u00a0", .color = "#000"}), std::nullopt);
  EXPECT_EQ(update_note(*store, {.id = "zz", .title = "x", .content = "y"}), std::nullopt);
  EXPECT_EQ(read_text(file()), saved);
  EXPECT_EQ(get_notes(*store), std::vector<Note>{stored_note("a", 0, 1)});

  auto changed = update_note(*store, {.id = "a", .title = "x", .content = " y "});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->content, " y ");
  EXPECT_EQ(changed->color, "#fff") << "no colour given keeps the colour";
}

// Runs the remaining commands in a row on one store, so each expectation depends on the calls
// before it: "b" is already gone when delete_note asks for it.
TEST_F(NotesTest, ColourDeleteAndReorderPassThrough) {
  Note from_message = stored_note("b", 1, 2);
  from_message.source_message_id = "m1";
  auto store = load_with({stored_note("a", 0, 1), from_message, stored_note("c", 2, 3)});

  EXPECT_EQ(set_note_color(*store, "a", "#111")->color, "#111");
  EXPECT_EQ(set_note_color(*store, "zz", "#111"), std::nullopt);
  EXPECT_EQ(delete_note_by_message(*store, "m2"), std::nullopt);
  EXPECT_EQ(delete_note_by_message(*store, "m1")->id, "b");
  EXPECT_EQ(delete_note(*store, "b"), std::nullopt);
  // Only "c" is named, so it moves to the front and "a", the other note left, follows.
  reorder_notes(*store, {"c"});
  auto notes = get_notes(*store);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].id, "c");
  EXPECT_EQ(notes[1].id, "a");
  EXPECT_EQ(delete_note(*store, "c")->id, "c");
  // After all the changes, the file and the memory must still agree.
  EXPECT_EQ(on_disk(), get_notes(*store));
}

}  // namespace
}  // namespace corvane
