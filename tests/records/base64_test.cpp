/*
 * Checks Base64 encoding and the strict decoder from four sides: known pairs, random data of many
 * lengths, texts that must be refused with an exact fault and offset, and an exhaustive search
 * over padded groups. Together they hold the decoder to one accepted text for each byte string.
 */
#include "records/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace corvane {
namespace {

TEST(Base64, StandardVectors) {
  // The row with a zero byte gives its length, as a plain literal would end at that byte. The last
  // two rows reach "+" and "/".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
      {"\xfb\xef", "++8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    auto back = base64_decode(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated. Length 256 is
  // overwritten with one of each byte value.
  std::mt19937 rng(7);
  for (std::size_t len = 0; len < 300; ++len) {
    std::string bytes(len, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng() & 0xFF);
    if (len == 256)
      for (std::size_t i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
    const std::string text = base64_encode(bytes);
    // Each started group of three bytes takes four characters: for 4 bytes, (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
    auto back = base64_decode(text);
    ASSERT_TRUE(back) << len;
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base64, StrictDecoderRefuses) {
  struct Case {
    std::string text;
    Base64Fault fault;
    std::size_t offset;
  };
  // Length is judged first, so "Zm9v\n" is a length fault at its size, 5, while the four-character
  // "Zm9\n" gets as far as the symbol fault. The other offsets point at the offending character.
  // In "Zh==", h is 33, binary 100001, and its low four bits must be zero.
  const Case cases[] = {
      {"Zg", Base64Fault::Length, 2},  // padding left off
      {"Zm9vYg", Base64Fault::Length, 6},
      {"Zg=", Base64Fault::Length, 3},
      {"Zm9v\n", Base64Fault::Length, 5},
      {"Zm9vYg==\r\n", Base64Fault::Length, 10},
      {"Zm9\n", Base64Fault::Symbol, 3},       // line break
      {"Zm 9", Base64Fault::Symbol, 2},        // space
      {"Zm9vYm-_", Base64Fault::Symbol, 6},    // URL-safe alphabet
      {"{\"a\"", Base64Fault::Symbol, 0},      // plain JSON
      {"\xC3\xA9QQ", Base64Fault::Symbol, 0},  // non-ASCII
      {std::string("AA\0A", 4), Base64Fault::Symbol, 2},
      {"Zg=a", Base64Fault::Padding, 2},  // "=" before the end
      {"Zg==Zg==", Base64Fault::Padding, 2},
      {"Z===", Base64Fault::Padding, 1},  // more padding than data needs
      {"====", Base64Fault::Padding, 0},
      {"Zm9v====", Base64Fault::Padding, 4},
      {"Zh==", Base64Fault::TrailingBits, 1},  // "h" carries bits past the byte
      {"Zm9=", Base64Fault::TrailingBits, 2},
      {"AB==", Base64Fault::TrailingBits, 1},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), (Base64Error{c.fault, c.offset})) << c.text << ": " << r.error().message();
    EXPECT_FALSE(r.error().message().empty());
  }
}

TEST(Base64, EveryAcceptedPaddedTextIsCanonical) {
  // A text that decodes must be exactly what the encoder makes of its bytes.
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The count guards against a decoder that refuses too much, as refused texts skip the
  // comparison. Two symbols hold 12 bits with 4 that must be zero, so 4096 / 16 = 256 pass; three
  // hold 18 with 2, so 262144 / 4 = 65536.
  std::size_t accepted = 0;
  for (char a : alphabet) {
    for (char b : alphabet) {
      const std::string two = std::string{a, b} + "==";
      if (auto r = base64_decode(two)) {
        ++accepted;
        EXPECT_EQ(base64_encode(*r), two);
      }
      for (char c : alphabet) {
        const std::string three = std::string{a, b, c} + "=";
        if (auto r = base64_decode(three)) {
          ++accepted;
          EXPECT_EQ(base64_encode(*r), three);
        }
      }
    }
  }
  EXPECT_EQ(accepted, 256u + 65536u);  // one text per byte value, per byte pair
}

}  // namespace
}  // namespace corvane
