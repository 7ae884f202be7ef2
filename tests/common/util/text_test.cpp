/*
 * Checks text cleaning on UTF-8 bytes, mostly through tables that pair an input with its expected
 * output, and the conversion of clock times to Unix milliseconds. Malformed bytes run through many
 * of the tables: the lossy conversion replaces them, while trimming, the blank test and the bidi
 * filter treat them as ordinary content. The clock test first uses fixed time points and then
 * compares the live clock with readings taken around it.
 */
#include "common/util/text.hpp"

#include <gtest/gtest.h>

#include "common/util/time.hpp"

namespace corvane::util {
namespace {

TEST(LossyUtf8, ReplacesEachMalformedSequenceOnce) {
  struct Case {
    std::string in, out;
  };
  // One replacement stands for the longest prefix that could still begin a valid character. E6 8A
  // is such a prefix and gives one, while ED cannot be followed by A0, so ED A0 80 gives three.
  // Literals are split after a hex escape where the next letter is also a hex digit, since \xffb
  // would be read as a single escape.
  const Case cases[] = {
      {"plain", "plain"},
      {"报告", "报告"},
      {"a\xff"
       "b",
       "a\uFFFDb"},
      {"\xe6\x8a", "\uFFFD"},  // cut-off character: one replacement
      {"\xe6\x8a"
       "a",
       "\uFFFDa"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong form
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xf0\x9f\x98\x80", "\U0001F600"},
      {"\xf0\x9f\x98", "\uFFFD"},
      {"\x80\x80", "\uFFFD\uFFFD"},
      {std::string("\0", 1), std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    // Input counts as valid exactly when the replacement leaves it unchanged, so the table needs
    // no column for it.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
  EXPECT_EQ(path_text(std::filesystem::path("/x/\xff")), "/x/\uFFFD");
}

TEST(TrimWhiteSpace, UsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("\u3000\t a b\u00a0\u2028"), "a b");
  EXPECT_EQ(trim_white_space("\u200bx"), "\u200bx");  // zero-width space is not white space
  EXPECT_EQ(trim_white_space(" \u0085 "), "");
  EXPECT_EQ(trim_white_space_end(" a "), " a");
}

TEST(TrimWhiteSpace, TrimsBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  // E3 80 is the start of the ideographic space E3 80 80, and C0 A0 would decode to U+0020 if
  // overlong forms were accepted. Both must survive.
  const Case cases[] = {
      {"  key  ", "key"},
      {"\t\r\nkey\n", "key"},
      {"\u3000全角\u3000", "全角"},  // ideographic space
      {"\u00a0nbsp\u2028", "nbsp"},  // no-break space, line separator
      {"inner space", "inner space"},
      {"   ", ""},
      {"", ""},
      {"\xE3\x80", "\xE3\x80"},  // a broken sequence is not white space
      {"\xE3\x80 ", "\xE3\x80"},
      {" \xC0\xA0", "\xC0\xA0"},  // nor is an overlong form of one
      {"中文", "中文"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(IsBlank, UnicodeWhiteSpaceOnly) {
  struct Case {
    std::string text;
    bool blank;
  };
  // Empty text is blank, but a single malformed byte after white space makes the text not blank.
  const Case cases[] = {
      {"", true},
      {" \t\r\n\v\f", true},
      {"\u3000\u00a0\u2028\u0085\u200a\u202f\u205f\u1680", true},
      {"x", false},
      {"  x  ", false},
      {"\u200b", false},  // zero width space is no White_Space
      {"\xff", false},
      {"\u3000\xe3", false},
      {"\xC0\xA0", false},  // an overlong space is malformed, not blank
      {"\xE0\x80\xA0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_blank(c.text), c.blank) << c.text;
}

TEST(WithoutBidiControls, DropsEveryReorderingCharacterOnly) {
  struct Case {
    std::string in, out;
  };
  // U+202E makes the text after it run right to left, so the first name would be displayed as
  // invoiceexe.txt although it ends in .exe.
  const Case cases[] = {
      {"invoice\u202Etxt.exe", "invoicetxt.exe"},
      {"\u202A\u202B\u202C\u202D\u202Ea", "a"},
      {"\u2066\u2067\u2068\u2069b", "b"},
      {"\u200Ec\u200F\u061C", "c"},
      // Neighbours of the ranges stay.
      {"\u2029\u202F\u2065\u206A\u200D\u2010\u061B\u061D", "\u2029\u202F\u2065\u206A\u200D\u2010\u061B\u061D"},
      {"报告\u202E.pdf", "报告.pdf"},
      {"a\xff\xe2\x80", "a\xff\xe2\x80"},  // malformed bytes are not this function's business
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(without_bidi_controls(c.in), c.out) << c.in;
}

TEST(SingleLine, LineBreaksBecomeSpaces) {
  // CR and LF each become a space of their own, so a CR LF pair leaves two.
  EXPECT_EQ(single_line("a\nb\r\nc"), "a b  c");
  EXPECT_EQ(single_line("plain"), "plain");
}

TEST(Utf8Prefix, EndsOnACharacterBoundary) {
  // Each of these characters takes three bytes: a limit of 5 falls inside the second and backs up
  // to 3, and a limit of 2 leaves nothing.
  EXPECT_EQ(utf8_prefix("报告", 5), "报");
  EXPECT_EQ(utf8_prefix("报告", 6), "报告");
  EXPECT_EQ(utf8_prefix("报告", 2), "");
  EXPECT_EQ(utf8_prefix("abc", 2), "ab");
}

TEST(NowMillis, UnixMillisecondsClampedAtTheEpoch) {
  using namespace std::chrono;
  EXPECT_EQ(millis_since_epoch(system_clock::time_point{}), 0);
  EXPECT_EQ(millis_since_epoch(system_clock::time_point{} - seconds(5)), 0);
  // The fraction is 123.999999 ms, which is cut to 123 and not rounded to 124.
  EXPECT_EQ(millis_since_epoch(system_clock::time_point{} + seconds(1700000000) + nanoseconds(123'999'999)),
            1'700'000'000'123);
  // The reading under test is bracketed by two others cut to milliseconds in the same way, so
  // equal values must pass too.
  std::int64_t before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::int64_t now = now_millis();
  std::int64_t after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace corvane::util
