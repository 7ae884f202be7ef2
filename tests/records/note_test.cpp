/*
 * Pins the JSON form of notes, alone, optional and in lists, and the rules for reading them. A
 * fully filled note and one with only its required fields serve as samples throughout: they are
 * written, compared with golden texts, read back and combined into the expected list text. The
 * reader table then covers defaults, nulls, number limits and the array form, and the last test
 * shows that a list fails as a whole when one entry is bad.
 */
#include "records/note.hpp"

#include <gtest/gtest.h>

#include "reader_cases.hpp"

namespace corvane {
namespace {

Note full_note() {
  // The quotes, newline and tab in the texts need escaping, and the negative sort index shows that
  // the field is signed.
  return Note{"3f2b8c1d-6e4a-4b9f-8d7c-5a1e2f3b4c6d",
              "标题 \"一\"",
              "<p>正文</p>\n<img src=\"data:image/png;base64,AAAA\">",
              "原文\t",
              "#8e8e93",
              -3,
              "screenshot",
              "小明",
              "msg-9",
              1700000000000};
}

// Sets just the two fields the reader requires. The rest keep the record's defaults, such as
// "manual" for the source, so this also serves as the expected result for short inputs.
Note bare_note() {
  Note n;
  n.id = "n-1";
  n.content = "hello";
  return n;
}

TEST(Note, GoldenForms) {
  struct Golden {
    Note note;
    std::string compact;
  };
  const Golden goldens[] = {
      {full_note(),
       R"({"id":"3f2b8c1d-6e4a-4b9f-8d7c-5a1e2f3b4c6d","title":"标题 \"一\"",)"
       R"("content":"<p>正文</p>\n<img src=\"data:image/png;base64,AAAA\">","originalContent":"原文\t",)"
       R"("color":"#8e8e93","sortIndex":-3,"source":"screenshot","sourceName":"小明","sourceMessageId":"msg-9",)"
       R"("createdAt":1700000000000})"},
      {bare_note(),
       R"({"id":"n-1","title":"","content":"hello","originalContent":"","color":"","sortIndex":0,"source":"manual",)"
       R"("sourceName":"","sourceMessageId":null,"createdAt":0})"},
  };
  for (const auto& g : goldens) {
    EXPECT_EQ(note_to_json(g.note), g.compact);
    // Starting with a bracket proves that `write_note` adds to existing output, which writing
    // several notes into one string depends on.
    std::string out = "[";
    write_note(g.note, out);
    EXPECT_EQ(out, "[" + g.compact);
    auto back = read_note(g.compact);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, g.note);
  }

  // An absent note becomes the JSON word null, while a present one has exactly the same text as a
  // plain note.
  EXPECT_EQ(optional_note_to_json(std::nullopt), "null");
  EXPECT_EQ(optional_note_to_json(bare_note()), goldens[1].compact);

  const std::vector<Note> list{full_note(), bare_note()};
  const std::string list_text = "[" + goldens[0].compact + "," + goldens[1].compact + "]";
  EXPECT_EQ(note_list_to_json(list), list_text);
  std::string appended;
  write_note_list(list, appended);
  EXPECT_EQ(appended, list_text);
  EXPECT_EQ(note_list_to_json({}), "[]");
  EXPECT_EQ(read_note_list(list_text), list);
}

TEST(Note, ReaderCases) {
  testing::run_common_reader_cases(full_note());

  struct Case {
    std::string text;
    std::optional<Note> expected;  // nullopt: must fail with `error`
    std::string error;
  };
  // The expected result of `["a","b","c"]`, where the elements fill id, title and content in that
  // order.
  Note three = bare_note();
  three.id = "a";
  three.title = "b";
  three.content = "c";
  Note minimal = bare_note();
  // In array form the length in the error is the index of the first required field that is absent,
  // not the number of elements given. `["a"]` fills the id, lets the title default and stops at
  // content, index 2, so it reports 2 just as `["a","b"]` does. Null is accepted for
  // `sourceMessageId` but not for `source`. 9223372036854775808 is one more than an i64 can hold.
  const Case cases[] = {
      {R"({"id":"n-1","content":"hello"})", minimal, ""},
      {R"({"content":"hello","id":"n-1","starred":true,"pinned":{"x":[null]}})", minimal, ""},
      {R"({"id":"n-1"})", std::nullopt, "missing field `content`"},
      {R"({"content":"hello"})", std::nullopt, "missing field `id`"},
      {R"({"id":"n-1","content":"hello","source":null})", std::nullopt,
       "source: invalid type: null, expected a string"},
      {R"({"id":"n-1","content":"hello","sourceMessageId":null})", minimal, ""},
      {R"({"id":"n-1","content":"hello","sortIndex":9223372036854775808})", std::nullopt,
       "sortIndex: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"n-1","content":"hello","createdAt":1.0})", std::nullopt,
       "createdAt: invalid type: floating point `1.0`, expected i64"},
      {R"({"id":"n-1","content":"hello","title":"x","title":"y"})", std::nullopt, "duplicate field `title`"},
      {R"(["a","b","c"])", three, ""},
      {R"(["a"])", std::nullopt, "invalid length 2, expected struct Note with 10 elements"},
      {R"(["a","b"])", std::nullopt, "invalid length 2, expected struct Note with 10 elements"},
      {R"(["n-1","","hello","","",0,"manual","",null])", minimal, ""},
      {R"(["n-1","","hello","","",0,"manual","",null,0,1])", std::nullopt, "trailing characters"},
      {"1", std::nullopt, "invalid type: integer `1`, expected struct Note"},
  };
  for (const auto& c : cases) {
    auto r = read_note(c.text);
    if (c.expected) {
      ASSERT_TRUE(r) << c.text << " -> " << r.error().message;
      EXPECT_EQ(*r, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

// The error of a bad entry is prefixed with its index from zero, so the second note gives `[1]`. A
// single note object is not accepted as a list of one.
TEST(Note, ListReadsWholeOrNothing) {
  EXPECT_EQ(read_note_list(" [] "), std::vector<Note>{});
  auto bad = read_note_list("[" + note_to_json(full_note()) + R"(,{"id":"x"}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "[1]: missing field `content`");
  auto not_list = read_note_list(note_to_json(full_note()));
  ASSERT_FALSE(not_list);
  EXPECT_EQ(not_list.error().message, "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace corvane
