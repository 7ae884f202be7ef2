/*
 * Checks how upload headers become an UploadMeta. A usable x-lan-meta description decides alone;
 * otherwise each field is read from its own header, with a default if there is none. Most tests
 * build a header set, parse it with a connection address and compare the result, and the last one
 * calls the 32-bit number reader directly.
 */
#include "net/server/upload/upload_headers.hpp"

#include <gtest/gtest.h>

#include "common/i18n/translations.hpp"
#include "records/base64.hpp"

namespace corvane::server {
namespace {

namespace http = boost::beast::http;

http::fields headers(std::initializer_list<std::pair<std::string, std::string>> list) {
  http::fields f;
  for (const auto& [k, v] : list) f.insert(k, v);
  return f;
}

// Sets every field to something other than its default, so a field lost on the way through the
// header shows up in the comparison.
UploadMeta full_meta() {
  return UploadMeta{.id = "m-1",
                    .file_name = "report.pdf",
                    .size = 4096,
                    .from = "dev-A",
                    .from_name = "Alice",
                    .from_ip = "10.0.0.5",
                    .ts = 1700000000000,
                    .batch_id = "b-1"};
}

// The single headers and the connection address all disagree with the description, so a value
// taken from any of them breaks the equality.
TEST(UploadHeaders, DescriptionHeaderWinsOverSingleHeaders) {
  const auto f = headers({{"x-lan-meta", upload_meta_to_header(full_meta())},
                          {"x-file-name", "other.txt"},
                          {"x-file-size", "1"},
                          {"x-message-id", "m-2"}});
  EXPECT_EQ(parse_upload_headers(f, "192.168.1.20"), full_meta());
}

TEST(UploadHeaders, UnusableDescriptionFallsBackToSingleHeaders) {
  // Descriptions whose standard form needs "+" or "/", and padding.
  auto encoded_where = [](auto wanted) {
    UploadMeta m = full_meta();
    for (int n = 0;; ++n) {
      m.file_name = std::string(static_cast<std::size_t>(n), 'a') + "???~~~";
      std::string enc = upload_meta_to_header(m);
      if (wanted(enc)) return enc;
    }
  };
  std::string url_safe = encoded_where([](const std::string& e) { return e.find_first_of("+/") != std::string::npos; });
  // Rewrites the text in the URL-safe alphabet, which the parser has to turn down, just as it does
  // missing padding.
  for (auto& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  std::string unpadded = encoded_where([](const std::string& e) { return e.ends_with('='); });
  while (unpadded.ends_with('=')) unpadded.pop_back();
  // Decodes to valid JSON but lacks most fields, such as the size. The description must then be
  // dropped whole: the name "a" may not be mixed with the single headers.
  const std::string lacking_field = base64_encode(R"({"id":"m-1","fileName":"a"})");
  for (const std::string& bad : {url_safe, unpadded, lacking_field, std::string("%%%"), std::string("")}) {
    SCOPED_TRACE(bad);
    const auto f = headers({{"x-lan-meta", bad}, {"x-file-name", "plain.txt"}, {"x-file-size", "12"}});
    const UploadMeta meta = parse_upload_headers(f, "192.168.1.20");
    EXPECT_EQ(meta.file_name, "plain.txt");
    EXPECT_EQ(meta.size, 12u);
    EXPECT_EQ(meta.from_ip, "192.168.1.20");
  }
}

TEST(UploadHeaders, BlankDescribedAddressBecomesConnectionAddress) {
  struct Case {
    std::string from_ip;
    std::string expected;
  };
  // Spaces and tabs alone count as blank, but an address with something in it is kept as sent,
  // surrounding spaces included.
  for (const Case& c : {Case{"", "192.168.1.20"}, Case{"  \t", "192.168.1.20"}, Case{" 10.0.0.9 ", " 10.0.0.9 "}}) {
    UploadMeta meta = full_meta();
    meta.from_ip = c.from_ip;
    const auto f = headers({{"x-lan-meta", upload_meta_to_header(meta)}});
    EXPECT_EQ(parse_upload_headers(f, "192.168.1.20").from_ip, c.expected) << c.from_ip;
  }
}

TEST(UploadHeaders, FileNameDecoding) {
  struct Case {
    std::string header;
    std::string expected;
  };
  const std::string unnamed = i18n::translate("common.unnamedFile");
  // "%FF" decodes to a byte that is not valid UTF-8, so the header text stays as it was, as it
  // does for broken escapes such as "%4". A "+" is not read as a space. Raw non-ASCII bytes or
  // control characters make the header unusable and give the unnamed default, while an empty
  // header stays an empty name.
  for (const Case& c : {Case{"%E4%B8%AD.txt", "中.txt"}, Case{"%FF.txt", "%FF.txt"}, Case{"a+b.txt", "a+b.txt"},
                        Case{"100%.txt", "100%.txt"}, Case{"%e4%b8%ad", "中"}, Case{"%4", "%4"}, Case{"", ""},
                        Case{"中.txt", unnamed}, Case{"a\x01.txt", unnamed}}) {
    const auto f = headers({{"x-file-name", c.header}});
    EXPECT_EQ(parse_upload_headers(f, "1.2.3.4").file_name, c.expected) << c.header;
  }
}

TEST(UploadHeaders, SizeTakesTheFirstUsableHeaderOnly) {
  struct Case {
    std::initializer_list<std::pair<std::string, std::string>> list;
    std::uint64_t expected;
  };
  // The headers rank x-file-size, x-total-size, content-length, and the first one present decides
  // even if it is unusable: "abc" gives 0, not the 77 behind it. 18446744073709551616 is 2^64, one
  // too many, and gives 0 too. This has to stay a plain array, which keeps the storage behind each
  // initializer_list alive; lists copied into a vector would outlive theirs.
  const Case cases[] = {
      {{{"x-file-size", "abc"}, {"x-total-size", "77"}}, 0},
      {{{"content-length", "1234"}}, 1234},
      {{{"x-file-size", "+42"}}, 42},
      {{{"x-file-size", "-1"}}, 0},
      {{{"x-file-size", "18446744073709551616"}}, 0},
      {{{"x-file-size", "18446744073709551615"}}, 18446744073709551615ull},
      {{{"x-total-size", "9"}, {"content-length", "3"}}, 9},
      {{{"x-file-size", ""}, {"x-total-size", "9"}}, 0},
  };
  for (const auto& c : cases) {
    http::fields f;
    for (const auto& [k, v] : c.list) f.insert(k, v);
    EXPECT_EQ(parse_upload_headers(f, "1.2.3.4").size, c.expected);
  }
}

TEST(UploadHeaders, TimestampsAndIds) {
  EXPECT_EQ(parse_upload_headers(headers({{"x-timestamp", "-5"}}), "a").ts, -5);
  EXPECT_EQ(parse_upload_headers(headers({{"x-timestamp", "1.5"}}), "a").ts, 0);
  EXPECT_EQ(parse_upload_headers(headers({{"x-timestamp", "-9223372036854775808"}}), "a").ts, INT64_MIN);
  // This is 2^63, one past the largest signed 64-bit value, and it falls back to 0 instead of
  // being clamped.
  EXPECT_EQ(parse_upload_headers(headers({{"x-timestamp", "9223372036854775808"}}), "a").ts, 0);
  // Presence decides here too: an empty x-message-id still wins over x-file-id.
  EXPECT_EQ(parse_upload_headers(headers({{"x-message-id", ""}, {"x-file-id", "f-1"}}), "a").id, "");
  EXPECT_EQ(parse_upload_headers(headers({{"x-file-id", "f-1"}}), "a").id, "f-1");
  EXPECT_EQ(parse_upload_headers(headers({{"x-from-ip", "10.1.1.1"}}), "a").from_ip, "10.1.1.1");
  // An empty batch id is kept as a set value, distinct from the nullopt that a missing header
  // gives.
  EXPECT_EQ(parse_upload_headers(headers({{"x-batch-id", ""}}), "a").batch_id, std::optional<std::string>(""));
}

TEST(UploadHeaders, NoHeadersGiveTheDefaults) {
  const UploadMeta meta = parse_upload_headers(http::fields{}, "192.168.1.20");
  EXPECT_EQ(meta, (UploadMeta{.id = "",
                              .file_name = i18n::translate("common.unnamedFile"),
                              .size = 0,
                              .from = "",
                              .from_name = i18n::translate("common.unknownDevice"),
                              .from_ip = "192.168.1.20",
                              .ts = 0,
                              .batch_id = std::nullopt}));
}

TEST(UploadHeaders, DecimalReaders) {
  EXPECT_EQ(parse_u32_decimal("4294967295"), 4294967295u);
  // One more than the largest 32-bit value is refused, not wrapped to 0. A single leading "+" is
  // accepted, a second one or a trailing space is not.
  EXPECT_EQ(parse_u32_decimal("4294967296"), std::nullopt);
  EXPECT_EQ(parse_u32_decimal("+3"), 3u);
  EXPECT_EQ(parse_u32_decimal("++3"), std::nullopt);
  EXPECT_EQ(parse_u32_decimal(""), std::nullopt);
  EXPECT_EQ(parse_u32_decimal("3 "), std::nullopt);
}

}  // namespace
}  // namespace corvane::server
