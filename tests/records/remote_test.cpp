/*
 * Pins the JSON written for remote entries, listings and selections, and what their readers return
 * or report, then does the same for the query-string readers. Table rows pair an input with either
 * the expected value or the exact error message, and a loop picks the check by which of the two
 * the row holds. A listing body may be a listing or a bare array of entries, so its reader also
 * takes the path that was asked for. The query tests cover splitting, decoding, repeats and flag
 * ranges, with errors that give byte offsets into the raw query.
 */
#include "records/remote.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <variant>

#include "reader_cases.hpp"
#include "records/query_string.hpp"

namespace corvane {
namespace {

RemoteListing sample_listing() {
  return {"/home/u",
          {{"a \"b\".txt", "/home/u/a \"b\".txt", false, 18446744073709551615ull, -5},
           {"文档", "/home/u/文档", true, 0, 1700000000000}}};
}

// Must match the entries of sample_listing byte for byte. The two raw literals are joined with
// nothing between them, so the comma between the entries sits at the end of the first.
const std::string kEntriesText =
    R"([{"name":"a \"b\".txt","path":"/home/u/a \"b\".txt","isDir":false,"size":18446744073709551615,"modified":-5},)"
    R"({"name":"文档","path":"/home/u/文档","isDir":true,"size":0,"modified":1700000000000}])";

TEST(RemoteRecords, GoldenForms) {
  const RemoteListing listing = sample_listing();
  const std::string listing_text = R"({"path":"/home/u","entries":)" + kEntriesText + "}";
  EXPECT_EQ(remote_listing_to_json(listing), listing_text);
  // Starting from "x" shows that the writer appends to the string and does not clear it.
  std::string streamed = "x";
  write_remote_listing(listing, streamed);
  EXPECT_EQ(streamed, "x" + listing_text);
  EXPECT_EQ(remote_entry_list_to_json(listing.entries), kEntriesText);
  EXPECT_EQ(remote_listing_to_json({"", {}}), R"({"path":"","entries":[]})");
  EXPECT_EQ(remote_entry_list_to_json({}), "[]");
  EXPECT_EQ(remote_entry_to_json({"d", "/d", true, 0, 0}),
            R"({"name":"d","path":"/d","isDir":true,"size":0,"modified":0})");

  // Each written form reads back equal: the listing at the first step, the
  // bare array as the entries of the folder asked for.
  EXPECT_EQ(read_remote_listing(listing_text, "/elsewhere").value(), listing);
  // The array carries no path, so the result takes "/home/u" from the argument. The listing above
  // has its own path, which wins over "/elsewhere".
  EXPECT_EQ(read_remote_listing(kEntriesText, "/home/u").value(), listing);
  EXPECT_EQ(read_remote_listing(json::to_pretty_json(listing), "").value(), listing);
}

TEST(RemoteRecords, CommonReaderCases) {
  // The reference into the temporary listing stays valid for the call, because the temporary lives
  // until the end of the full expression.
  testing::run_common_reader_cases(sample_listing().entries[0]);
  testing::run_common_reader_cases(sample_listing());
  testing::run_common_reader_cases(RemoteSelectionItem{"/srv/a", "a", true});
}

// Covers both steps of the listing reader. The body is tried as a listing first, and an array that
// fails there is tried as entries. An error inside such an array comes from the second step, so it
// starts with an index such as [1].size, while the body 7 reports that a RemoteListing was
// expected.
TEST(RemoteRecords, ListingReaderTable) {
  using Expect = std::variant<RemoteListing, std::string>;  // listing, or the error
  // requested is the path argument. It shows up in the result just for bodies read as bare
  // entries: "{}" gives an empty path even when "/req" was asked for.
  struct Case {
    std::string body;
    std::string requested;
    Expect expect;
  };
  // What an entry written as {} reads as: its fields may all be left out and take their defaults.
  const RemoteEntry blank{};
  // Arrays are ambiguous, since a listing also has a positional form. ["/p",[["x"]]] fits it, with
  // "/p" as the path and one entry named x. [["x","/p/x",true,0,3]] does not, because its first
  // element is not a string, so it becomes one entry under "/req". A sixth element in an entry is
  // reported as trailing characters. In "{} x" the x is the fourth character, hence column 4.
  const Case cases[] = {
      {"{}", "/req", RemoteListing{}},
      {R"({"path":"/p"})", "/req", RemoteListing{"/p", {}}},
      {R"({"entries":[{}],"other":{"x":[1]}})", "", RemoteListing{"", {blank}}},
      {R"({"entries":null})", "/req", std::string("entries: invalid type: null, expected a sequence")},
      {R"({"entries":{}})", "/req", std::string("entries: invalid type: map, expected a sequence")},
      {R"({"path":null})", "/req", std::string("path: invalid type: null, expected a string")},
      {R"({"path":"a","path":"b"})", "", std::string("duplicate field `path`")},
      // A bare array of entries fails as a listing, then reads as the entries.
      {R"([{"name":"x"}])", "/req", RemoteListing{"/req", {{"x", "", false, 0, 0}}}},
      {R"([["x","/p/x",true,0,3]])", "/req", RemoteListing{"/req", {{"x", "/p/x", true, 0, 3}}}},
      // The empty array is already an empty listing at the first step.
      {"[]", "/req", RemoteListing{}},
      {R"(["/p",[["x"]]])", "/req", RemoteListing{"/p", {{"x", "", false, 0, 0}}}},
      {R"({"entries":[{"size":-1}]})", "", std::string("entries[0].size: invalid value: integer `-1`, expected u64")},
      {R"([{"name":"ok"},{"size":-1}])", "/req", std::string("[1].size: invalid value: integer `-1`, expected u64")},
      {R"([{"modified":1.5}])", "/req", std::string("[0].modified: invalid type: floating point `1.5`, expected i64")},
      {R"({"entries":["x"]})", "", std::string("entries[0]: invalid type: string \"x\", expected struct RemoteEntry")},
      {R"([{},{},{},{},{},{}])", "/r", RemoteListing{"/r", {blank, blank, blank, blank, blank, blank}}},
      {R"([["a","b",false,1,2,3]])", "/r", std::string("[0]: trailing characters")},
      {"7", "", std::string("invalid type: integer `7`, expected struct RemoteListing")},
      {"{} x", "", std::string("trailing characters at line 1 column 4")},
  };
  for (const auto& c : cases) {
    auto r = read_remote_listing(c.body, c.requested);
    // The ASSERTs must come before *r and r.error(), which need a value and an error respectively.
    // A failed ASSERT ends the test, so later rows are not run; a failed EXPECT lets the loop go
    // on.
    if (const auto* want = std::get_if<RemoteListing>(&c.expect)) {
      ASSERT_TRUE(r) << c.body << " -> " << r.error().message;
      EXPECT_EQ(*r, *want) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().message, std::get<std::string>(c.expect)) << c.body;
    }
  }
}

// Unlike the listing reader, this one has no second step: a single item outside an array is
// refused, and so is null.
TEST(RemoteRecords, SelectionReaderTable) {
  using Items = std::vector<RemoteSelectionItem>;
  using Expect = std::variant<Items, std::string>;
  struct Case {
    std::string value;
    Expect expect;
  };
  // Items may mix object and array form in one list. Error paths follow the form used: a field in
  // an array item is named by position, so isDir is [0][2], while an object item names the key. A
  // missing isDir is an error here, whereas a listing entry lets it default to false. Too many
  // elements give the "fewer elements" message that the common cases expect with from_value, not
  // "trailing characters".
  const Case cases[] = {
      {"[]", Items{}},
      {R"([["/p","n",true]])", Items{{"/p", "n", true}}},
      {R"([{"isDir":false,"name":"n","path":"/p","x":[1]},["/q","m",true]])",
       Items{{"/p", "n", false}, {"/q", "m", true}}},
      {R"([["/p","n"]])", std::string("[0]: invalid length 2, expected struct RemoteSelectionItem with 3 elements")},
      {R"([["/p","n",true,1]])", std::string("[0]: invalid length 4, expected fewer elements in array")},
      {R"([{"path":"/p","name":"n"}])", std::string("[0]: missing field `isDir`")},
      {R"([{}])", std::string("[0]: missing field `path`")},
      {R"([{"path":"/p","name":"n","isDir":true},{"path":"/p","path":"/q"}])",
       std::string("[1]: duplicate field `path`")},
      {R"([["/p","n","true"]])", std::string("[0][2]: invalid type: string \"true\", expected a boolean")},
      {R"(["x"])", std::string("[0]: invalid type: string \"x\", expected struct RemoteSelectionItem")},
      {R"({"path":"/p","name":"n","isDir":true})", std::string("invalid type: map, expected a sequence")},
      {"null", std::string("invalid type: null, expected a sequence")},
  };
  for (const auto& c : cases) {
    auto r = read_remote_selection(c.value);
    if (const auto* want = std::get_if<Items>(&c.expect)) {
      ASSERT_TRUE(r) << c.value << " -> " << r.error().message;
      EXPECT_EQ(*r, *want) << c.value;
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().message, std::get<std::string>(c.expect)) << c.value;
    }
  }
}

// Sets just the text members. The flags stay unset, and rows that need one add it through the
// helper below.
RemoteFileQuery file_query(std::string token, std::string path = "", std::string download_id = "") {
  RemoteFileQuery q;
  q.token = std::move(token);
  q.path = std::move(path);
  q.download_id = std::move(download_id);
  return q;
}

// Covers the path from raw query text to a filled record: split into pairs, decode keys and
// values, match keys, then parse flags as numbers from 0 to 255.
TEST(QueryString, FileQueryTable) {
  using Expect = std::variant<RemoteFileQuery, std::string>;
  struct Case {
    std::string query;
    Expect expect;
  };
  // Takes the query by value, so the shared base t is not changed, and picks the flag through a
  // pointer to member.
  auto with = [](RemoteFileQuery q, std::optional<std::uint8_t> RemoteFileQuery::*flag, std::uint8_t v) {
    q.*flag = v;
    return q;
  };
  const RemoteFileQuery t = file_query("t");
  // shown is the value after decoding, with its quotes, so a raw "+1" appears as " 1".
  const auto bad_flag = [](std::string key, std::string shown) {
    return std::string(key + ": invalid value: string " + shown + ", expected an integer from 0 to 255");
  };
  // Offsets count raw bytes from 0. "token=t&" takes 8 and "path=" 5 more, so a bad escape right
  // after them is at 13, and a NUL after one more letter at 14. UTF-8 errors give the start of the
  // pair instead, here 8. Keys are decoded before matching, so to%6Ben repeats token, while
  // unknown keys may repeat. Flags accept leading zeros and a decoded plus sign, but no spaces,
  // minus or hex. Rows with a raw NUL pass an explicit length, because a string built from a plain
  // literal would stop there.
  const Case cases[] = {
      {"token=t", t},
      {"token=t&path=%2Fhome%2Fu%2F%E5%85%B1+x%2b", file_query("t", "/home/u/共 x+")},
      {"token=t&path=/raw/共享&download_id=d%2D1&track=1",
       with(file_query("t", "/raw/共享", "d-1"), &RemoteFileQuery::track, 1)},
      {"token=t&silent=1", with(t, &RemoteFileQuery::silent, 1)},
      {"token=t&open=0", with(t, &RemoteFileQuery::open, 0)},
      {"token=t&open=%2B1", with(t, &RemoteFileQuery::open, 1)},
      {"token=t&enter=0001", with(t, &RemoteFileQuery::enter, 1)},
      {"token=t&preview=255", with(t, &RemoteFileQuery::preview, 255)},
      {"&&token=t&&", t},
      {"token=t=u", file_query("t=u")},
      {"token", file_query("")},
      {"token=t&x=1&x=2&downloadId=d&Token=z", t},
      {"to%6Ben=t", t},
      // Failures: missing, repeated, bad flags.
      {"", std::string("missing field `token`")},
      {"path=%2Fa", std::string("missing field `token`")},
      {"?token=t", std::string("missing field `token`")},
      {"token=a&token=b", std::string("duplicate field `token`")},
      {"token=a&to%6Ben=b", std::string("duplicate field `token`")},
      {"token=t&path=a&path=a", std::string("duplicate field `path`")},
      {"token=t&silent=1&silent=1", std::string("duplicate field `silent`")},
      {"token=t&silent=", bad_flag("silent", "\"\"")},
      {"token=t&silent", bad_flag("silent", "\"\"")},
      {"token=t&silent=true", bad_flag("silent", "\"true\"")},
      {"token=t&track=256", bad_flag("track", "\"256\"")},
      {"token=t&track=99999999999999999999", bad_flag("track", "\"99999999999999999999\"")},
      {"token=t&track=-0", bad_flag("track", "\"-0\"")},
      {"token=t&track=%2B", bad_flag("track", "\"+\"")},
      {"token=t&open=+1", bad_flag("open", "\" 1\"")},  // a raw "+" is a space
      {"token=t&open=1%20", bad_flag("open", "\"1 \"")},
      {"token=t&open=0x1", bad_flag("open", "\"0x1\"")},
      // Hostile encodings fail the whole query, whatever key they sit in.
      {"token=t&path=%zz", std::string("invalid percent escape at offset 13 of the query")},
      {"token=t&path=%4", std::string("invalid percent escape at offset 13 of the query")},
      {"token=t&path=ab%", std::string("invalid percent escape at offset 15 of the query")},
      {"x=%G0&token=t", std::string("invalid percent escape at offset 2 of the query")},
      {"token=t&path=a%00b", std::string("NUL byte at offset 14 of the query")},
      {std::string("token=t&path=a\0b", 16), std::string("NUL byte at offset 14 of the query")},
      {std::string("tok\0en=t", 8), std::string("NUL byte at offset 3 of the query")},
      {"token=t&path=%FF", std::string("invalid UTF-8 in the pair at offset 8 of the query")},
      {"token=t&path=\xC3", std::string("invalid UTF-8 in the pair at offset 8 of the query")},
      {"token=t&path=%C0%AF", std::string("invalid UTF-8 in the pair at offset 8 of the query")},
      {"token=t&path=%ED%A0%80", std::string("invalid UTF-8 in the pair at offset 8 of the query")},
      {"token=t&path=%F4%90%80%80", std::string("invalid UTF-8 in the pair at offset 8 of the query")},
      {"%E5%85=1&token=t", std::string("invalid UTF-8 in the pair at offset 0 of the query")},
  };
  for (const auto& c : cases) {
    auto r = read_remote_file_query(c.query);
    // As in the listing table, the alternative held decides whether the read must succeed.
    if (const auto* want = std::get_if<RemoteFileQuery>(&c.expect)) {
      ASSERT_TRUE(r) << c.query << " -> " << r.error().message;
      EXPECT_EQ(*r, *want) << c.query;
    } else {
      ASSERT_FALSE(r) << c.query;
      EXPECT_EQ(r.error().message, std::get<std::string>(c.expect)) << c.query;
    }
  }
  // A missing flag differs from one sent as 0.
  EXPECT_FALSE(read_remote_file_query("token=t")->open.has_value());
}

TEST(QueryString, PreviewQueryTable) {
  // The error text doubles as the switch between the two outcomes, so an expected failure must
  // have a message.
  struct Case {
    std::string query;
    std::string error;  // empty: reads as peer "p", path "/a b"
  };
  // Both good rows decode to the same path, one with "+" and one with %20 as the space. With
  // nothing sent, peer is reported before path. In the last row "peer=p&" is 7 bytes and "path="
  // 5, so the lone percent sign is at 12.
  const Case cases[] = {
      {"peer=p&path=%2Fa+b", ""},
      {"path=/a%20b&zz=1&peer=p", ""},
      {"peer=p", "missing field `path`"},
      {"path=x", "missing field `peer`"},
      {"", "missing field `peer`"},
      {"peer=p&peer=q&path=x", "duplicate field `peer`"},
      {"peer=p&path=a%00", "NUL byte at offset 13 of the query"},
      {"peer=p&path=%", "invalid percent escape at offset 12 of the query"},
  };
  for (const auto& c : cases) {
    auto r = read_remote_preview_query(c.query);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.query << " -> " << r.error().message;
      EXPECT_EQ(*r, (RemotePreviewQuery{"p", "/a b"}));
    } else {
      ASSERT_FALSE(r) << c.query;
      EXPECT_EQ(r.error().message, c.error) << c.query;
    }
  }
}

// The splitter itself accepts repeats and empty keys; refusing a repeated field is left to the
// record readers. Empty pieces between ampersands are dropped, whereas "b" and "c=" both count as
// pairs with an empty value.
TEST(QueryString, PairsKeepOrderAndRepeats) {
  auto pairs = parse_query_string("a=1&b&a=2&=v&c=");
  ASSERT_TRUE(pairs);
  EXPECT_EQ(*pairs, (std::vector<QueryPair>{{"a", "1"}, {"b", ""}, {"a", "2"}, {"", "v"}, {"c", ""}}));
  EXPECT_TRUE(parse_query_string("")->empty());
  EXPECT_TRUE(parse_query_string("&&&")->empty());
}

TEST(QueryString, EveryEscapedByte) {
  // Each byte as %XX in either case: ASCII decodes to itself, NUL and lone
  // bytes above 0x7F are refused.
  static constexpr char kHex[] = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    for (const bool upper : {false, true}) {
      std::string escape = "%";
      // High half first, then low half: byte 47 gives index 2 and then 15, so "%2f".
      escape += kHex[b >> 4];
      escape += kHex[b & 15];
      // Uppercasing leaves the percent sign and the digits as they are. The cast is needed because
      // toupper is undefined for negative char values.
      if (upper)
        for (auto& ch : escape) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      auto r = read_remote_preview_query("peer=p&path=" + escape);
      // The range includes the separators, so an escaped ampersand or equals sign must end up in
      // the path and not split the pair, and an escaped plus must stay a plus. A single byte from
      // 0x80 up is not a complete UTF-8 sequence, so it falls to the other branch along with NUL.
      if (b > 0 && b < 0x80) {
        ASSERT_TRUE(r) << escape;
        EXPECT_EQ(r->path, std::string(1, static_cast<char>(b))) << escape;
      } else {
        EXPECT_FALSE(r) << escape;
      }
    }
  }
}

}  // namespace
}  // namespace corvane
