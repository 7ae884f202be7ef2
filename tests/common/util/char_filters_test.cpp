/*
 * Runs the same inputs through eight character filters side by side, so the differences between
 * their allowed sets show in one table. A list pairs each filter with its name for failure
 * messages, and every row holds one expected output per filter in the same order. Two smaller
 * tests cover path separators in ids and the check for text that may go into a header.
 */
#include "common/util/char_filters.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace corvane::util {
namespace {

using Filter = std::function<std::string(std::string_view)>;

struct Named {
  const char* name;
  Filter filter;
};

// The order is tied to Row::out by index. Moving or adding an entry means changing each row below
// as well.
const Named kFilters[] = {
    {"replace_reserved_file_chars", replace_reserved_file_chars},
    {"sanitize_dropped_file_name", sanitize_dropped_file_name},
    {"sanitize_remote_file_name", sanitize_remote_file_name},
    {"sanitize_registry_key_name", sanitize_registry_key_name},
    {"sanitize_token", sanitize_token},
    {"sanitize_download_label", sanitize_download_label},
    {"sanitize_upload_id", sanitize_upload_id},
    {"ascii_alnum_only", ascii_alnum_only},
};

// One input through all eight filters, expected outputs in the order above.
struct Row {
  std::string input;
  std::string out[8];
};

TEST(CharFilters, EachKeepsItsOwnSet) {
  // Replacement works per character, not per byte: the three-byte full-width colon becomes a
  // single underscore. The registry filter replaces only the quote, slash and backslash of the
  // second row. An invalid byte turns into U+FFFD in the first four filters and into an underscore
  // in the next three, while the last one drops it.
  const Row rows[] = {
      {"a:b", {"a_b", "a_b", "a_b", "a:b", "a_b", "a_b", "a_b", "ab"}},
      {"\"*/:<>?\\|", {"_________", "_________", "_________", "_*_:<>?_|", "_________", "_________", "_________", ""}},
      {"\uFF1A", {"\uFF1A", "\uFF1A", "\uFF1A", "\uFF1A", "_", "_", "_", ""}},
      {"a\tb\x7f"
       "c\u0085d\u00a0",
       {"a\tb\x7f"
        "c\u0085d\u00a0",
        "a_b_c_d\u00a0", "a_b_c_d\u00a0",
        "a\tb\x7f"
        "c\u0085d\u00a0",
        "a_b_c_d_", "a_b_c_d_", "a_b_c_d_", "abcd"}},
      {std::string("x\0y", 3),
       {std::string("x\0y", 3), "x_y", "x_y", std::string("x\0y", 3), "x_y", "x_y", "x_y", "xy"}},
      {"v1.2-rc_3 (x)",
       {"v1.2-rc_3 (x)", "v1.2-rc_3 (x)", "v1.2-rc_3 (x)", "v1.2-rc_3 (x)", "v1.2-rc_3__x_", "v1.2-rc_3 (x)",
        "v1_2-rc_3__x_", "v12rc3x"}},
      {"报告 2.pdf",
       {"报告 2.pdf", "报告 2.pdf", "报告 2.pdf", "报告 2.pdf", "___2.pdf", "__ 2.pdf", "___2_pdf", "2pdf"}},
      {"a\xff"
       "b",
       {"a\uFFFDb", "a\uFFFDb", "a\uFFFDb", "a\uFFFDb", "a_b", "a_b", "a_b", "ab"}},
      {"  ..  ", {"  ..  ", "  ..  ", "  ..  ", "  ..  ", "__..__", "  ..  ", "______", ""}},
      {"", {"", "", "", "", "", "", "", ""}},
  };
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < std::size(kFilters); ++i) {
      EXPECT_EQ(kFilters[i].filter(row.input), row.out[i]) << kFilters[i].name << " of \"" << row.input << "\"";
    }
  }
}

TEST(CharFilters, UploadIdCannotLeaveTheFolder) {
  // The dots go as well as the slashes, so ../../ turns into six underscores. The token filter
  // below keeps its dots, but without a slash the result is a single path component.
  EXPECT_EQ(sanitize_upload_id("../../etc/passwd"), "______etc_passwd");
  EXPECT_EQ(sanitize_token("../x"), ".._x");
}

TEST(CharFilters, HeaderSafeIsTabAndVisibleAscii) {
  struct Case {
    std::string text;
    bool safe;
  };
  const Case cases[] = {
      {"", true},      {"a b~!", true}, {"x\ty", true}, {"a\r\nb", false},
      {"\x7f", false}, {"\x1f", false}, {"名", false},  {std::string("a\0", 2), false},
  };
  // PrintToString makes control characters and zero bytes visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(is_header_safe(c.text), c.safe) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace corvane::util
