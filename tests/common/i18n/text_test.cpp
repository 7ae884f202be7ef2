/*
 * Exercises the text helpers behind the translation tables without touching a file: each test
 * passes literal strings or cells to a pure function and compares the result. The conversions run
 * both ways between stored rows and outside formats, so the tests cover casing, placeholder
 * filling, cell rendering, workbook escapes and the tab-separated seed. The tests share no state
 * and can run in any order.
 */
#include "common/i18n/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/i18n/seed_tsv.hpp"
#include "common/i18n/translations.hpp"
#include "common/i18n/workbook.hpp"
#include "common/i18n/workbook_source.hpp"
#include "common/i18n/workbook_writer.hpp"

namespace corvane::i18n {
namespace {

TEST(I18nText, LowerCasingIsFullUnicode) {
  EXPECT_EQ(to_lower_unicode("Settings.NAV"), "settings.nav");
  // The two capital sigmas of the last word come out differently, σ inside the word and ς at its
  // end, so a plain character-by-character mapping would fail here.
  EXPECT_EQ(to_lower_unicode("ÄÖÜ ΣΑΣ"), "äöü σας");
  EXPECT_EQ(to_lower_unicode("中文"), "中文");
}

TEST(I18nText, PlaceholderReplacement) {
  struct Case {
    std::string text;
    std::vector<TranslationParam> params;
    std::string out;
  };
  const Case cases[] = {
      {"失败：{err}", {{"err", "boom"}}, "失败：boom"},
      {"{n} of {n}", {{"n", "3"}}, "3 of 3"},              // every occurrence
      {"{ name } {name}", {{"name", "x"}}, "{ name } x"},  // spaces inside braces are not filled
      {"{name}", {{"other", "x"}}, "{name}"},              // unmatched pair changes nothing
      {"{a}", {{"a", "{b}"}, {"b", "B"}}, "B"},            // a later pair fills an earlier value
      {"{a}", {{"a", "{a}{a}"}}, "{a}{a}"},                // inserted text is not rescanned
      {"{path} {err}", {{"err", "e"}}, "{path} e"},        // placeholders without a pair stay
      {"plain", {}, "plain"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // The pairs run in order over the same string, so {a} first becomes {b} and the next pair
    // turns that into B. With the pairs swapped the result would stay {b}.
    for (const auto& [name, value] : c.params) replace_placeholder(text, name, value);
    EXPECT_EQ(text, c.out) << c.text;
  }
}

TEST(I18nText, CellToText) {
  struct Case {
    Cell cell;
    std::string out;
  };
  // The initialisers are positional: type, integer, floating number, boolean, text. Only the
  // member that belongs to the type is filled.
  Cell integer{Cell::Type::Int, -42, 0, false, {}};
  Cell yes{Cell::Type::Bool, 0, 0, true, {}};
  Cell no{Cell::Type::Bool, 0, 0, false, {}};
  Cell date{Cell::Type::DateTime, 0, 45292.25, false, {}};
  Cell iso{Cell::Type::DateTimeIso, 0, 0, false, "2024-01-01T00:00:00"};
  Cell duration{Cell::Type::DurationIso, 0, 0, false, "PT1H"};
  Cell error{Cell::Type::Error, 0, 0, false, "#DIV/0!"};
  const Case cases[] = {
      {Cell::of_number(12), "12"},
      {Cell::of_number(12.5), "12.5"},
      {Cell::of_number(3), "3"},
      {Cell::of_number(0.5), "0.5"},
      {Cell::of_number(-0.1), "-0.1"},
      {Cell::of_number(1e20), "100000000000000000000"},  // no exponent
      {Cell::of_number(1.5e-7), "0.00000015"},
      {Cell::of_number(0.1 + 0.2), "0.30000000000000004"},  // shortest form that reads back
      {integer, "-42"},
      {yes, "true"},
      {no, "false"},
      {date, "45292.25"},
      {Cell::of_text(" 文本 "), " 文本 "},
      {iso, ""},
      {duration, ""},
      {error, ""},
      {Cell{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_to_text(c.cell), c.out);
}

TEST(I18nText, OoxmlEscapesSurviveTheWriterAndReader) {
  const std::string texts[] = {"_x0041_", "a_x000D_b", "_x005F_", "_x12_", "no escape"};
  // Text that merely looks like an escape has to be protected when written, or reading _x0041_
  // back would give the letter A.
  for (const std::string& t : texts) EXPECT_EQ(unescape_ooxml(protect_ooxml_escapes(t)), t) << t;
  EXPECT_EQ(unescape_ooxml("a_x000D_b_x0009_"), "a\rb\t");
  EXPECT_EQ(unescape_ooxml("_xD83D__xDE00_"), "\U0001F600");  // surrogate pair
  EXPECT_EQ(unescape_ooxml("_xD83D_"), "_xD83D_");            // a lone surrogate stays as written
}

TEST(I18nSeedTsv, ParsesRowsAndEscapes) {
  const auto rows = parse_seed_tsv(
      "module\tkey\tzh\ten\n"
      "app\tapp.name\t澈舟\tTosvari\n"
      "\n"
      "chat\tchat.multi\t一\\n二\tTab\\there \\\\ back\n"
      "m\tm.empty\t\t\n");
  ASSERT_TRUE(rows) << rows.error();
  // Neither the header nor the blank line counts as a row, while the row with two empty texts
  // does.
  ASSERT_EQ(rows->size(), 3u);
  // The file puts the module first, but I18nRow takes it last, so the expected values are in a
  // different order from the columns.
  EXPECT_EQ((*rows)[0], (I18nRow{"app.name", "澈舟", "Tosvari", "app"}));
  EXPECT_EQ((*rows)[1], (I18nRow{"chat.multi", "一\n二", "Tab\there \\ back", "chat"}));
  EXPECT_EQ((*rows)[2], (I18nRow{"m.empty", "", "", "m"}));
}

TEST(I18nSeedTsv, RefusesMalformedFiles) {
  // In order: no header at all, a header without its first column, a row of three fields, a row of
  // five, an unknown escape, and a backslash with nothing after it.
  const std::string bad[] = {
      "",
      "key\tzh\ten\n",
      "module\tkey\tzh\ten\na\tb\tc\n",
      "module\tkey\tzh\ten\na\tb\tc\td\te\n",
      "module\tkey\tzh\ten\na\tb\t\\x\td\n",
      "module\tkey\tzh\ten\na\tb\tc\td\\\n",
  };
  for (const std::string& text : bad) EXPECT_FALSE(parse_seed_tsv(text)) << text;
}

}  // namespace
}  // namespace corvane::i18n
