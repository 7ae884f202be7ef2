#include "common/util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::util {
namespace {

TEST(DecodeUtf8, ReadsOneCodePointOrTheMaximalMalformedPrefix) {
  struct Case {
    std::string in;
    char32_t code_point;
    std::size_t length;
    bool valid;
  };
  constexpr char32_t r = kReplacementChar;
  const Case cases[] = {
      {"a", U'a', 1, true},
      {std::string("\0", 1), 0, 1, true},
      {"\xC2\xA0", 0xA0, 2, true},
      {"\xE6\xBE\x88", 0x6F88, 3, true},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\x80", r, 1, false},              // stray continuation byte
      {"\xC0\xAF", r, 1, false},          // overlong: C0 and C1 never lead
      {"\xE0\x80\xAF", r, 1, false},      // overlong three-byte form
      {"\xF0\x80\x80\xAF", r, 1, false},  // overlong four-byte form
      {"\xED\xA0\x80", r, 1, false},      // high surrogate
      {"\xED\xBF\xBF", r, 1, false},      // low surrogate
      {"\xED\x9F\xBF", 0xD7FF, 3, true},  // just below the surrogates
      {"\xF4\x90\x80\x80", r, 1, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", r, 1, false},
      {"\xFF", r, 1, false},
      {"\xE6\xBE", r, 2, false},  // cut short at the end
      {"\xE6\xBE"
       "x",
       r, 2, false},
      {"\xF0\x9F\x98", r, 3, false},
      {"\xF0\x9F"
       "\xE6\xBE\x88",
       r, 2, false},  // the next lead byte is not swallowed
  };
  for (const Case& c : cases) {
    const DecodedChar d = decode_utf8_at(c.in, 0);
    EXPECT_EQ(d.code_point, c.code_point) << testing::PrintToString(c.in);
    EXPECT_EQ(d.length, c.length) << testing::PrintToString(c.in);
    EXPECT_EQ(d.valid, c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8_sequence_length(c.in), c.valid ? c.length : 0) << testing::PrintToString(c.in);
    EXPECT_EQ(is_well_formed_utf8(c.in), c.valid && c.length == c.in.size()) << testing::PrintToString(c.in);
  }
}

TEST(DecodeUtf8, ReadsFromTheGivenOffset) {
  const std::string s = "a\xE6\xBE\x88";
  EXPECT_EQ(decode_utf8_at(s, 1).code_point, 0x6F88u);
  EXPECT_EQ(utf8_sequence_length(s, 1), 3u);
  EXPECT_EQ(utf8_sequence_length(s, 2), 0u);
}

}  // namespace
}  // namespace corvane::util
