/*
 * Checks how update records are turned into JSON text and read back. Two record shapes are
 * covered: an offer, which is both written and read, and a manifest, which is read and whose
 * address key and rule for release notes differ. Golden strings fix the exact output. Two tables
 * then pair input text with either the record it must give or the exact error message, so
 * rewording a reader's message breaks these tests. A shared set of reader cases runs over both
 * shapes first.
 */
#include "records/update.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "reader_cases.hpp"
#include "records/command_errors.hpp"

namespace corvane {
namespace {

// The table rows below pass "h" in this field and are accepted, so the readers take it as a plain
// string and check neither its length nor its alphabet.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The notes carry non-ASCII text, quotes and a newline on purpose: the golden text shows the first
// written as raw UTF-8 and the other two as backslash escapes.
PcUpdateInfo sample_offer() {
  return {"0.1.170", "http://192.168.1.6:47811/share/corvane-setup.exe", kDigest, {"修复传输", "a \"b\"\n"}};
}

// Gives an empty string for a successful read. A row that expects an error then fails with a
// readable mismatch, where asking a successful result for its error would not be valid.
template <class T>
std::string error_of(const json::Result<T>& r) {
  return r ? std::string() : r.error().message;
}

TEST(UpdateRecords, OfferGoldenAndBack) {
  const std::string text = R"({"version":"0.1.170","downloadUrl":"http://192.168.1.6:47811/share/corvane-setup.exe",)"
                           R"("sha256":")" +
                           kDigest + R"(","releaseNotes":["修复传输","a \"b\"\n"]})";
  EXPECT_EQ(pc_update_info_to_json(sample_offer()), text);
  EXPECT_EQ(update_check_result_to_json(sample_offer()), text);
  // No offer is written as the bare word null, while an offer has the same text whether or not it
  // comes wrapped in the optional.
  EXPECT_EQ(update_check_result_to_json(std::nullopt), "null");
  EXPECT_EQ(pc_update_info_to_json({"1", "u", "h", {}}),
            R"({"version":"1","downloadUrl":"u","sha256":"h","releaseNotes":[]})");

  EXPECT_EQ(read_pc_update_info(text).value(), sample_offer());
  // The positional form holds the same values without keys, so this row fails if the order of the
  // fields changes in the reader alone.
  EXPECT_EQ(read_pc_update_info(testing::array_form(sample_offer()).dump()).value(), sample_offer());
  auto doc = json::Document::parse(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(read_update_info(doc->root()).value(), sample_offer());
}

TEST(UpdateRecords, CommonReaderCases) {
  testing::run_common_reader_cases(PcUpdateManifest{"0.1.170", "corvane-setup.exe", kDigest, {"a", "b"}});
  testing::run_common_reader_cases(sample_offer());
}

TEST(UpdateRecords, ManifestReaderTable) {
  using Expect = std::variant<PcUpdateManifest, std::string>;
  // The type held by `expect` picks the check: a manifest means the read must succeed with that
  // value, a string means it must fail with that message.
  struct Case {
    std::string text;
    Expect expect;
  };
  const PcUpdateManifest plain{"1", "u", "h", {}};
  // Manifest rules shown here: key order is free, unknown keys are skipped whatever they hold,
  // `exe_url` is no alias for `exeUrl`, and `releaseNotes` may be absent but not null. With
  // several fields absent the first in record order is named, so `{"sha256":"h"}` reports
  // `version`. Three array elements suffice because the notes come last. In the last row the
  // object takes 41 bytes, so the stray x is at column 42.
  const Case cases[] = {
      {R"({"version":"1","exeUrl":"u","sha256":"h"})", plain},
      {R"({"sha256":"h","releaseNotes":[],"exeUrl":"u","version":"1"})", plain},
      {R"({"version":"1","exeUrl":"u","sha256":"h","releaseNotes":["x"]})", PcUpdateManifest{"1", "u", "h", {"x"}}},
      {R"({"version":"1","exeUrl":"u","exe_url":"v","sha256":"h","platform":"linux","date":{"y":2024}})", plain},
      {R"({"version":"1","downloadUrl":"u","sha256":"h"})", std::string("missing field `exeUrl`")},
      {R"({"version":"1","exe_url":"u","sha256":"h"})", std::string("missing field `exeUrl`")},
      {R"({"sha256":"h"})", std::string("missing field `version`")},
      {R"({"version":"1","exeUrl":"u","sha256":"h","releaseNotes":"x"})",
       std::string("releaseNotes: invalid type: string \"x\", expected a sequence")},
      {R"({"version":"1","exeUrl":"u","sha256":"h","releaseNotes":null})",
       std::string("releaseNotes: invalid type: null, expected a sequence")},
      {R"({"version":"1","exeUrl":"u","sha256":"h","releaseNotes":[1]})",
       std::string("releaseNotes[0]: invalid type: integer `1`, expected a string")},
      {R"({"version":"1","version":"2","exeUrl":"u","sha256":"h"})", std::string("duplicate field `version`")},
      {R"({"version":1,"exeUrl":"u","sha256":"h"})",
       std::string("version: invalid type: integer `1`, expected a string")},
      {R"(["1","u","h"])", plain},
      {R"(["1","u"])", std::string("invalid length 2, expected struct PcUpdateManifest with 4 elements")},
      {R"(["1","u","h",[],"x"])", std::string("trailing characters")},
      {R"("1")", std::string("invalid type: string \"1\", expected struct PcUpdateManifest")},
      {"{\"version\":\"1\",\"exeUrl\":\"u\",\"sha256\":\"h\"} \r\n", plain},
      {R"({"version":"1","exeUrl":"u","sha256":"h"}x)", std::string("trailing characters at line 1 column 42")},
  };
  for (const auto& c : cases) {
    auto r = read_pc_update_manifest(c.text);
    if (const auto* want = std::get_if<PcUpdateManifest>(&c.expect)) {
      // Stops the test before `*r` is read from a failed result, and prints the reader's message.
      ASSERT_TRUE(r) << c.text << " -> " << r.error().message;
      EXPECT_EQ(*r, *want) << c.text;
    } else {
      EXPECT_EQ(error_of(r), std::get<std::string>(c.expect)) << c.text;
    }
  }
}

TEST(UpdateRecords, OfferFromValueTable) {
  using Expect = std::variant<PcUpdateInfo, std::string>;
  struct Case {
    std::string value;
    Expect expect;
  };
  const PcUpdateInfo plain{"1", "u", "h", {}};
  // Unlike the manifest, an offer must carry `releaseNotes`, so the object without it and the
  // array of three both fail. `exeUrl` is just an unknown key here. Errors inside a list carry
  // their index from zero: `["a",null]` fails at `releaseNotes[1]`, and in the positional form the
  // notes themselves are `[3]`. An array that is too long gives a length error here, not the
  // manifest's "trailing characters".
  const Case cases[] = {
      {R"({"version":"1","downloadUrl":"u","sha256":"h","releaseNotes":[]})", plain},
      {R"({"releaseNotes":[],"exeUrl":"x","sha256":"h","downloadUrl":"u","version":"1","x":{"y":[null]}})", plain},
      {R"(["1","u","h",[]])", plain},
      {R"({"version":"1","downloadUrl":"u","sha256":"h"})", std::string("missing field `releaseNotes`")},
      {"{}", std::string("missing field `version`")},
      {R"({"releaseNotes":[],"sha256":"h"})", std::string("missing field `version`")},
      {R"({"version":"1","sha256":"h","releaseNotes":[]})", std::string("missing field `downloadUrl`")},
      {R"({"version":"1","downloadUrl":"u","downloadUrl":"v","sha256":"h","releaseNotes":[]})",
       std::string("duplicate field `downloadUrl`")},
      {R"({"version":null,"downloadUrl":"u","sha256":"h","releaseNotes":[]})",
       std::string("version: invalid type: null, expected a string")},
      {R"({"version":"1","downloadUrl":"u","sha256":7,"releaseNotes":[]})",
       std::string("sha256: invalid type: integer `7`, expected a string")},
      {R"({"version":"1","downloadUrl":"u","sha256":"h","releaseNotes":"n"})",
       std::string("releaseNotes: invalid type: string \"n\", expected a sequence")},
      {R"({"version":"1","downloadUrl":"u","sha256":"h","releaseNotes":["a",null]})",
       std::string("releaseNotes[1]: invalid type: null, expected a string")},
      {R"(["1","u","h","n"])", std::string("[3]: invalid type: string \"n\", expected a sequence")},
      {R"(["1","u","h",[],[]])", std::string("invalid length 5, expected fewer elements in array")},
      {R"(["1","u","h"])", std::string("invalid length 3, expected struct PcUpdateInfo with 4 elements")},
      {R"("1")", std::string("invalid type: string \"1\", expected struct PcUpdateInfo")},
      {"7", std::string("invalid type: integer `7`, expected struct PcUpdateInfo")},
      {"null", std::string("invalid type: null, expected struct PcUpdateInfo")},
  };
  for (const auto& c : cases) {
    auto r = read_pc_update_info(c.value);
    if (const auto* want = std::get_if<PcUpdateInfo>(&c.expect)) {
      ASSERT_TRUE(r) << c.value << " -> " << r.error().message;
      EXPECT_EQ(*r, *want) << c.value;
    } else {
      EXPECT_EQ(error_of(r), std::get<std::string>(c.expect)) << c.value;
    }
  }

  // The object reader on its own refuses anything but an object.
  auto doc = json::Document::parse(R"(["1","u","h",[]])");
  ASSERT_TRUE(doc);
  // The text is the same as the table's third row, which `read_pc_update_info` accepts, so the
  // positional form is handled by that function and not by this one.
  EXPECT_EQ(error_of(read_update_info(doc->root())), "invalid type: sequence, expected struct PcUpdateInfo");

  // install_update reports a failed read as an invalid argument.
  EXPECT_EQ(
      invalid_argument_error("info", "install_update", error_of(read_pc_update_info("42"))),
      "invalid args `info` for command `install_update`: invalid type: integer `42`, expected struct PcUpdateInfo");
}

}  // namespace
}  // namespace corvane
