/*
 * Checks the two percent encoders and the two decoders with tables of exact strings. The lenient
 * decoder copies what it cannot decode, while the strict one stops and returns the kind of fault
 * and its offset. Rows with NUL bytes pass an explicit length so that the string does not end
 * early.
 */
#include "common/util/percent.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::util {
namespace {

using Kind = PercentDecodeError::Kind;

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  struct Case {
    // Expected from percent_encode_path, which differs from the plain encoder by leaving "/" as it
    // is.
    std::string in, out, path;
  };
  // Encoding goes byte by byte: "ü" is two bytes in UTF-8 and becomes %C3%BC, and a lone \xff
  // needs no valid text around it to become %FF.
  const Case cases[] = {
      {"aZ09-._~", "aZ09-._~", "aZ09-._~"},
      {"report 1.txt", "report%201.txt", "report%201.txt"},
      {"李雷", "%E6%9D%8E%E9%9B%B7", "%E6%9D%8E%E9%9B%B7"},
      {"a b/ü%", "a%20b%2F%C3%BC%25", "a%20b/%C3%BC%25"},
      {"x/y?z=%", "x%2Fy%3Fz%3D%25", "x/y%3Fz%3D%25"},
      {"/tmp/a b/c'd\"e", "%2Ftmp%2Fa%20b%2Fc%27d%22e", "/tmp/a%20b/c%27d%22e"},
      {"+\xff", "%2B%FF", "%2B%FF"},
      {std::string("\0", 1), "%00", "%00"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
    EXPECT_EQ(percent_encode_path(c.in), c.path) << c.in;
  }
}

TEST(PercentDecodeLenient, DecodesValidEscapesAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  };
  // After a bad escape only the "%" is copied and reading goes on at the next character, so "%%41"
  // gives "%A". Decoded output is not read again: "%25" ends as "%".
  const Case cases[] = {
      {"a%2Fb", "a/b"},
      {"%E4%BD%A0%e5%a5%bd", "你好"},
      {"%00x", std::string("\0x", 2)},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"%2", "%2"},
      {"%25", "%"},
      {"a+b", "a+b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode_lenient(c.in), c.out) << c.in;
}

TEST(PercentDecode, RefusesTheFirstBadEscapeOrNul) {
  struct Case {
    std::string in;
    PercentDecodeOptions options;
    std::optional<std::string> out;  // none: refused at `offset`
    Kind kind = Kind::BadEscape;
    std::size_t offset = 0;
  };
  const PercentDecodeOptions plain{};
  // A literal plus becomes a space, but "%2B" still decodes to a plus. A NUL is refused whether it
  // comes raw or as "%00".
  const PercentDecodeOptions form{.plus_as_space = true, .refuse_nul = true};
  // Offsets count bytes of the input, not of the output: "%41%" fails at 3 although only one byte
  // has been decoded by then.
  const Case cases[] = {
      {"a%20b", plain, "a b"},
      {"%e4%BD%a0", plain, "你"},
      {"a+b", plain, "a+b"},
      {"a+b", form, "a b"},
      {"%2B", form, "+"},
      {"%00", plain, std::string("\0", 1)},
      {"", form, ""},
      {"%", plain, std::nullopt, Kind::BadEscape, 0},  // "%" at the end
      {"ab%4", plain, std::nullopt, Kind::BadEscape, 2},
      {"x%zz", plain, std::nullopt, Kind::BadEscape, 1},
      {"%4g", plain, std::nullopt, Kind::BadEscape, 0},
      {"%41%", form, std::nullopt, Kind::BadEscape, 3},
      {"a%00", form, std::nullopt, Kind::NulByte, 1},
      {std::string("ab\0", 3), form, std::nullopt, Kind::NulByte, 2},
      {"%00%zz", form, std::nullopt, Kind::NulByte, 0},  // the first fault is named
      {"%zz%00", form, std::nullopt, Kind::BadEscape, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    auto got = percent_decode(c.in, c.options);
    if (c.out) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *c.out);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, c.kind);
      EXPECT_EQ(got.error().offset, c.offset);
    }
  }
}

}  // namespace
}  // namespace corvane::util
