/*
 * Checks secret comparison, random secret generation and form encoding. Random output is judged by
 * length, alphabet and the lack of repeats.
 */
#include "common/util/secrets.hpp"

#include <gtest/gtest.h>

#include <set>

#include "common/util/percent.hpp"

namespace corvane::util {
namespace {

TEST(Secrets, MatchOnlyTheSameNonBlankText) {
  struct Case {
    std::string expected, given;
    bool match;
  };
  // Two empty or two blank texts do not match, so a secret that was left unset cannot be met by
  // sending nothing.
  const Case cases[] = {
      {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "abc ", false}, {"abc", "", false},
      {"", "", false},      {" ", " ", false},     {"abc", "ABC", false},
  };
  for (const auto& c : cases) EXPECT_EQ(secret_matches(c.expected, c.given), c.match) << c.expected << "|" << c.given;
}

TEST(Secrets, RandomSecretsAreHexOfTheAskedLengthAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    // The argument counts bytes, and each byte takes two hex digits, hence 64 characters.
    const auto s = random_hex_secret(32);
    EXPECT_EQ(s.size(), 64u);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(seen.insert(s).second) << s;
  }
}

TEST(FormUrlencode, WritesWhatBrowsersWrite) {
  // Form encoding differs from percent_encode: a space becomes "+", "*" stays and "~" turns into
  // %7E.
  const std::pair<std::string, std::string> cases[] = {
      {R"(C:\Data\My Photos\a b.jpg)", "C%3A%5CData%5CMy+Photos%5Ca+b.jpg"},
      {"*-._~", "*-._%7E"},
      {"图", "%E5%9B%BE"},
      {"a+b&c=d", "a%2Bb%26c%3Dd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(form_urlencode(in), out) << in;
}

}  // namespace
}  // namespace corvane::util
