/*
 * Checks the hex helpers against fixed inputs, and generated UUIDs by their shape and
 * distinctness, since their values differ from call to call.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/util/hex.hpp"
#include "common/util/uuid.hpp"

namespace corvane::util {
namespace {

TEST(Hex, DigitValuesOfEitherCase) {
  const std::string digits = "0123456789abcdefABCDEF";
  // Upper-case letters start at index 16 but are worth 10, hence the minus 6: "F" at index 21
  // gives 15.
  for (std::size_t i = 0; i < digits.size(); ++i)
    EXPECT_EQ(hex_digit_value(digits[i]), i < 16 ? static_cast<int>(i) : static_cast<int>(i) - 6) << digits[i];
  // Several of these sit just outside the valid ranges, such as "/" and ":" around the digits. The
  // NUL is appended separately because a literal would end at it.
  for (char c : std::string("gG/:@`%x \xff") + '\0') EXPECT_EQ(hex_digit_value(c), -1) << int(c);
}

TEST(Hex, EncodesEachByteAsTwoLowerCaseDigits) {
  EXPECT_EQ(hex_encode(""), "");
  EXPECT_EQ(hex_encode(std::string("\0\x01\x7f\x80\xff", 5)), "00017f80ff");
  const unsigned char bytes[] = {0xde, 0xad, 0xBE, 0xef};
  EXPECT_EQ(hex_encode(bytes, sizeof bytes), "deadbeef");
}

TEST(Uuid, VersionFourLowerCaseAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23)
        EXPECT_EQ(id[k], '-') << id;
      else
        EXPECT_TRUE(hex_digit_value(id[k]) >= 0 && !(id[k] >= 'A' && id[k] <= 'F')) << id;
    }
    // Index 14 holds the version digit. Index 19 holds the variant, whose top bits are 10, leaving
    // 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace corvane::util
