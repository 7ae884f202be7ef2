/*
 * Covers the records used for discovery: the announcement with its optional signature, the peer
 * entry and the description of the local device. Announcements are compared with a golden text,
 * read back, and put through a table of valid and broken inputs by a shared runner. Peer entries
 * have two output paths, direct text and a generic JSON value, which order their keys differently,
 * and reading must accept both orders. The signature test builds on the plain announcement text
 * and shows that signed and unsigned forms stay readable by the same reader.
 */
#include "records/discovery.hpp"

#include <gtest/gtest.h>

#include "reader_cases.hpp"

namespace corvane {
namespace {

Announce sample_announce() {
  // The nickname mixes quotes with non-ASCII text: the quotes must be escaped, while the other
  // characters are written as they are.
  return Announce{
      "corvane",     1,      "0b6f9c1e-5a7d-4e8b-9c2f-1d3e5a7b9c0d", "小明 \"办公室\"", "192.168.1.5", 47811,
      1700000000123, "linux"};
}

PeerInfo sample_peer() { return PeerInfo{"peer-1", "Zoë\\PC", "10.0.0.7", 47812, 1700000000456, "linux"}; }

// Holds only text and error because these cases ask whether reading succeeds. The values are
// checked separately after the table has run.
struct Case {
  std::string text;
  std::string error;  // empty: must read
};

template <class Read>
void run_cases(const std::vector<Case>& cases, Read read) {
  // A failed ASSERT leaves only this function, so the calling test carries on with its own checks.
  // The streamed `r.error()` is evaluated only when the check fails, so it is not called on a
  // successful result.
  for (const auto& c : cases) {
    auto r = read(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << " -> " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

TEST(Announce, GoldenFormAndReadBack) {
  const Announce a = sample_announce();
  const std::string compact =
      R"({"app":"corvane","v":1,"id":"0b6f9c1e-5a7d-4e8b-9c2f-1d3e5a7b9c0d","nickname":"小明 \"办公室\"",)"
      R"("ip":"192.168.1.5","port":47811,"ts":1700000000123,"platform":"linux"})";
  EXPECT_EQ(announce_to_json(a), compact);
  // The leading "x" shows that the writer appends to the string it is given and does not clear it.
  std::string appended = "x";
  write_announce(a, appended);
  EXPECT_EQ(appended, "x" + compact);

  auto back = read_announce(compact);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, a);
}

TEST(Announce, ReaderCases) {
  testing::run_common_reader_cases(sample_announce());

  // `base` has neither braces nor `platform`, so each case can add keys before closing the object.
  // `arr7` likewise is an open array of seven elements, with only the platform still to come.
  const std::string base = R"("app":"corvane","v":1,"id":"d","nickname":"n","ip":"10.0.0.1","port":47811,"ts":5)";
  const std::string arr7 = R"(["corvane",1,"d","n","10.0.0.1",47811,5)";
  // The column of trailing text counts from 1: the braces and `base` fill `base.size() + 2`
  // columns, so the "x" after them is at `base.size() + 3`. A bad value is reported as soon as it
  // is met, which is why `{"v":-1}` complains about `v` although other required keys are absent
  // too. `platform` may be left out but not be null. `ts` is signed and accepts -5, while `port`
  // stops at 65535.
  run_cases(
      {
          {"{" + base + "}", ""},
          {"{" + base + R"(,"platform":null})", "platform: invalid type: null, expected a string"},
          {R"({"app":"corvane","v":1,"id":"d","nickname":"n","ip":"10.0.0.1","port":65536,"ts":5})",
           "port: invalid value: integer `65536`, expected u16"},
          {R"({"app":"corvane","v":1,"id":"d","nickname":"n","ip":"10.0.0.1","port":80.0,"ts":5})",
           "port: invalid type: floating point `80.0`, expected u16"},
          {R"({"app":"corvane","v":1,"id":"d","nickname":"n","ip":"10.0.0.1","port":47811,"ts":-5})", ""},
          {"{" + base + R"(,"extra":{"deep":[1,2,{"x":null}]}})", ""},
          {"{" + base + R"(,"v":2})", "duplicate field `v`"},
          {"{" + base + "}\n", ""},
          {" \t\r\n{" + base + "}", ""},
          {"{" + base + "}x", "trailing characters at line 1 column " + std::to_string(base.size() + 3)},
          {"{" + base + "}{" + base + "}", "trailing characters at line 1 column " + std::to_string(base.size() + 3)},
          {R"({"app":"corvane","v":1,"id":"d","nickname":"n","ip":"10.0.0.1","ts":5})", "missing field `port`"},
          {R"({"v":-1})", "v: invalid value: integer `-1`, expected u32"},
          {arr7 + "]", ""},
          {arr7 + R"(,"linux"])", ""},
          {R"(["corvane",1,"d","n","10.0.0.1",47811])", "invalid length 6, expected struct Announce with 8 elements"},
          {arr7 + R"(,"linux",0])", "trailing characters"},
          {"\"corvane\"", "invalid type: string \"corvane\", expected struct Announce"},
      },
      read_announce);

  // The tag is kept as sent; refusing foreign tags is the receiver's business.
  auto missing = read_announce("{" + base + "}");
  // A platform left out of the object or off the end of the array must read as "linux" in either
  // case.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->platform, "linux");
  auto short_array = read_announce(arr7 + "]");
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->platform, "linux");
  auto negative = read_announce(R"({"app":"x","v":1,"id":"d","nickname":"n","ip":"1","port":1,"ts":-5})");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->ts, -5);
  EXPECT_EQ(negative->app, "x");
}

TEST(PeerInfo, CompactAndValueOrders) {
  const PeerInfo p = sample_peer();
  const std::string compact =
      R"({"id":"peer-1","nickname":"Zoë\\PC","ip":"10.0.0.7","port":47812,"lastSeen":1700000000456,"platform":"linux"})";
  EXPECT_EQ(peer_info_to_json(p), compact);

  // The generic value puts its keys in alphabetical order, whereas the direct writer keeps the
  // declared order of the record.
  const std::string value =
      R"({"id":"peer-1","ip":"10.0.0.7","lastSeen":1700000000456,"nickname":"Zoë\\PC","platform":"linux","port":47812})";
  std::string written;
  json::write_value(written, peer_info_to_value(p));
  EXPECT_EQ(written, value);

  // Key order must not matter to the reader, so both texts have to give the same peer.
  for (const std::string& text : {compact, value}) {
    auto back = json::read<PeerInfo>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, p);
  }
}

TEST(PeerInfo, Lists) {
  EXPECT_EQ(peer_info_list_to_json({}), "[]");
  std::string empty_value;
  json::write_value(empty_value, peer_info_list_to_value({}));
  EXPECT_EQ(empty_value, "[]");

  // Zero and empty fields are still written out, so each entry in the list carries the full set of
  // keys.
  PeerInfo second{"peer-2", "", "10.0.0.8", 0, 0, "windows"};
  const std::vector<PeerInfo> list{sample_peer(), second};
  // The first entry is taken from the single-peer writer, whose text is pinned in the test above,
  // so this golden checks mainly the brackets, the comma and the second entry.
  const std::string compact =
      "[" + peer_info_to_json(sample_peer()) +
      R"(,{"id":"peer-2","nickname":"","ip":"10.0.0.8","port":0,"lastSeen":0,"platform":"windows"}])";
  EXPECT_EQ(peer_info_list_to_json(list), compact);
  std::string out;
  write_peer_info_list(list, out);
  EXPECT_EQ(out, compact);

  std::string devices;
  json::write_value(devices, peer_info_list_to_value(list));
  EXPECT_EQ(
      devices,
      R"([{"id":"peer-1","ip":"10.0.0.7","lastSeen":1700000000456,"nickname":"Zoë\\PC","platform":"linux","port":47812},)"
      R"({"id":"peer-2","ip":"10.0.0.8","lastSeen":0,"nickname":"","platform":"windows","port":0}])");
}

TEST(SelfInfo, GoldenFormAndReadBack) {
  // The last two fields contain slashes, which must be written without escaping.
  const SelfInfo s{
      "dev-1", "我的电脑", "192.168.1.5", 47812, "http://127.0.0.1:47812/api", "/home/u/下载/澈舟文件传输"};
  const std::string compact = R"({"id":"dev-1","nickname":"我的电脑","ip":"192.168.1.5","httpPort":47812,)"
                              R"("apiBase":"http://127.0.0.1:47812/api","downloadDir":"/home/u/下载/澈舟文件传输"})";
  EXPECT_EQ(self_info_to_json(s), compact);
  std::string out;
  write_self_info(s, out);
  EXPECT_EQ(out, compact);
  auto back = json::read<SelfInfo>(compact);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(Announce, TheSignatureTravelsAsExtraKeysAnOlderReaderSkips) {
  const Announce a = sample_announce();
  const AnnounceSignature signature{.public_key = "ab", .sig = "cd"};
  const std::string text = announce_to_json(a, signature);
  // The expected text is the unsigned one with its closing brace cut off and the two keys added at
  // the end, so signing must leave the earlier bytes unchanged.
  EXPECT_EQ(text, announce_to_json(a).substr(0, announce_to_json(a).size() - 1) + R"(,"publicKey":"ab","sig":"cd"})");
  EXPECT_EQ(read_announce(text), a);
  EXPECT_EQ(read_announce_signature(text), signature);
  // A text without the two keys gives a default signature and not an error. In the other
  // direction, writing a default signature adds no keys.
  EXPECT_EQ(read_announce_signature(announce_to_json(a)), AnnounceSignature{});
  EXPECT_EQ(announce_to_json(a, AnnounceSignature{}), announce_to_json(a));
}

}  // namespace
}  // namespace corvane
