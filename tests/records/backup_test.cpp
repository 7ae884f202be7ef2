/*
 * Checks the backup records: the manifest with its parts, the export options, the preference map,
 * and the results that are only written. One sample manifest and its golden text serve most tests,
 * which either compare them directly or alter the text and look at the reader's message. Changes
 * that a JSON library can express go through a parse and dump, while repeated keys are spliced in
 * as plain text. Options are read both from text and from a parsed document, and the two routes
 * must agree on errors.
 */
#include "records/backup.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "corvane/version.hpp"
#include "reader_cases.hpp"

namespace corvane {
namespace {

// Both sample entries share this digest. The reader does not check its shape, since later rows
// read entries whose digest is just "h".
constexpr std::string_view kDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Encryption stays unset and encrypted keeps its default, which the golden text shows as null and
// false. The preferences are listed with theme before lang on purpose of order: the text has them
// sorted by key.
Manifest exported_manifest() {
  Manifest m;
  m.format_version = kBackupFormatVersion;
  m.app_version = kVersion;
  m.platform = std::string(kBackupPlatform);
  m.exported_at = 1700000000000;
  m.device = {"dev-1", "小明"};
  m.download_root = "/home/u/Downloads/澈舟文件传输";
  m.local_storage = {{"corvane.theme", "dark \"x\""}, {"corvane.lang", "zh"}};
  m.stats = {3, 2, 1, 1, 12};
  m.entries = {{"data/config.json", 120, std::string(kDigest)}, {"files/a b.txt", 0, std::string(kDigest)}};
  return m;
}

// The version, format number and platform are spelled out here, while the sample takes them from
// constants. A change to any of those constants therefore makes the golden comparison fail until
// this text is changed too.
const std::string kManifestText =
    R"({"formatVersion":1,"appVersion":"0.1.169","platform":"linux","exportedAt":1700000000000,)"
    R"("device":{"id":"dev-1","nickname":"小明"},"downloadRoot":"/home/u/Downloads/澈舟文件传输","encrypted":false,)"
    R"("encryption":null,"localStorage":{"corvane.lang":"zh","corvane.theme":"dark \"x\""},)"
    R"("stats":{"messages":3,"notes":2,"trusted":1,"files":1,"fileBytes":12},)"
    R"("entries":[{"path":"data/config.json","size":120,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},)"
    R"({"path":"files/a b.txt","size":0,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}]})";

// The iteration count is the largest unsigned 32-bit value, the last one that fits; 4294967296 is
// refused further down.
Manifest protected_manifest() {
  Manifest m = exported_manifest();
  m.encrypted = true;
  m.encryption = EncryptionInfo{"AES-256", "GCM", "PBKDF2-SHA256", 4294967295u};
  return m;
}

// Writing is checked against the golden text, and reading against the sample, from both the object
// text and the text built by testing::array_form. The protected form is checked by one fragment,
// which also fixes that the encryption object sits between "encrypted" and "localStorage".
TEST(BackupRecords, ManifestGoldenAndBack) {
  EXPECT_EQ(manifest_to_json(exported_manifest()), kManifestText);
  EXPECT_EQ(read_manifest(kManifestText).value(), exported_manifest());
  EXPECT_EQ(read_manifest(testing::array_form(exported_manifest()).dump()).value(), exported_manifest());

  const std::string protected_text = manifest_to_json(protected_manifest());
  EXPECT_NE(protected_text.find(R"("encrypted":true,"encryption":{"algorithm":"AES-256","mode":"GCM",)"
                                R"("kdf":"PBKDF2-SHA256","iterations":4294967295},"localStorage")"),
            std::string::npos);
  EXPECT_EQ(read_manifest(protected_text).value(), protected_manifest());
}

TEST(BackupRecords, CommonReaderCases) {
  testing::run_common_reader_cases(protected_manifest());
  testing::run_common_reader_cases(DeviceInfo{"dev-1", "小明"});
  testing::run_common_reader_cases(EncryptionInfo{"AES-256", "GCM", "PBKDF2", 1000});
  testing::run_common_reader_cases(Stats{1, 2, 3, 4, 5});
  testing::run_common_reader_cases(Entry{"data/notes.json", 7, std::string(kDigest)});
  testing::run_common_reader_cases(ExportOptions{false, true, false, true});
}

// Turns a result into comparable text: empty on success, else the message. The tables below rely
// on this to put good and bad input in the same column.
template <class T>
std::string error_of(const json::Result<T>& r) {
  return r ? std::string() : r.error().message;
}

// kManifestText with `key` set to the raw JSON `raw`, or removed when empty.
std::string manifest_with(const std::string& key, const std::string& raw) {
  // nlohmann's default object sorts its keys, so the dumped text has another member order than the
  // golden one; the reader has to accept that. It also holds a key only once, so this helper
  // cannot make a repeated field.
  auto v = nlohmann::json::parse(kManifestText);
  if (raw.empty()) {
    v.erase(key);
  } else {
    v[key] = nlohmann::json::parse(raw);
  }
  return v.dump();
}

TEST(BackupRecords, ManifestReaderTable) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Removes the closing brace, then adds a second "stats" and a new brace, giving an object that
  // repeats a key.
  std::string twice_stats = kManifestText;
  twice_stats.pop_back();
  twice_stats += R"(,"stats":{"messages":0,"notes":0,"trusted":0,"files":0,"fileBytes":0}})";
  // Messages carry the path to the bad value, such as "stats.files" or "entries[0].size". The
  // short array has seven elements, yet the message says length 9: positions 7 and 8, encryption
  // and localStorage, may be left out, so the first gap that counts is stats at position 9. In the
  // last row the column is the text's size plus one, because the text is a single line and columns
  // count bytes, not characters.
  const Case cases[] = {
      {manifest_with("formatVersion", "4294967296"),
       "formatVersion: invalid value: integer `4294967296`, expected u32"},
      {manifest_with("formatVersion", "-1"), "formatVersion: invalid value: integer `-1`, expected u32"},
      {manifest_with("formatVersion", "1.0"), "formatVersion: invalid type: floating point `1.0`, expected u32"},
      {manifest_with("exportedAt", "-5"), ""},
      {manifest_with("localStorage", "null"), "localStorage: invalid type: null, expected a map"},
      {manifest_with("localStorage", R"({"a":1})"), "localStorage.a: invalid type: integer `1`, expected a string"},
      {manifest_with("entries", "null"), "entries: invalid type: null, expected a sequence"},
      {manifest_with("stats", R"({"messages":0,"notes":0,"trusted":0,"files":-1,"fileBytes":0})"),
       "stats.files: invalid value: integer `-1`, expected u64"},
      {manifest_with("entries", R"([{"path":"p","size":1.5,"sha256":""}])"),
       "entries[0].size: invalid type: floating point `1.5`, expected u64"},
      {manifest_with("device", R"({"id":"x"})"), "device: missing field `nickname`"},
      {manifest_with("comment", R"({"why":["nested",{"a":null}]})"), ""},
      {manifest_with("encrypted", "null"), "encrypted: invalid type: null, expected a boolean"},
      {twice_stats, "duplicate field `stats`"},
      {R"([1,"0.1.169","linux",0,["d","n"],"/r",false])",
       "invalid length 9, expected struct Manifest with 11 elements"},
      {R"([1,"0.1.169","linux",0,["d","n"],"/r",false,null,{},[0,0,0,0,0],[["p",1,"h"]]])", ""},
      {kManifestText + "\n", ""},
      {kManifestText + "[]", "trailing characters at line 1 column " + std::to_string(kManifestText.size() + 1)},
  };
  // The message streamed after EXPECT_TRUE is evaluated only when the check fails, so error() is
  // not touched on a good result. ASSERT_FALSE leaves the test before error() could be read from a
  // success.
  for (const auto& c : cases) {
    auto r = read_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << " -> " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }

  // Protection and preferences may be missing.
  auto without = nlohmann::json::parse(kManifestText);
  // Absent is not the same as null here: encryption may be either, but localStorage may only be
  // absent, as the null row above is refused.
  without.erase("encryption");
  without.erase("localStorage");
  auto bare = read_manifest(without.dump());
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_FALSE(bare->encryption);
  EXPECT_TRUE(bare->local_storage.empty());

  // Within the preferences a repeated key keeps its last value.
  std::string repeated = kManifestText;
  // Must match the golden text exactly, sorted keys included. Otherwise find gives npos and
  // replace throws std::out_of_range.
  const std::string prefs = R"({"corvane.lang":"zh","corvane.theme":"dark \"x\""})";
  repeated.replace(repeated.find(prefs), prefs.size(), R"({"k":"1","k":"2"})");
  auto last = read_manifest(repeated);
  ASSERT_TRUE(last) << last.error().message;
  // A repeated key is accepted inside this map, whereas a repeated field of the manifest itself is
  // an error.
  EXPECT_EQ(last->local_storage, (PreferenceMap{{"k", "2"}}));

  struct PartCase {
    std::string got;
    std::string want;
  };
  // Read on its own, a part reports paths from its own root, so the message starts with "size" and
  // not "entries[0].size". For an array the path holds the position, as in "[3]" for the
  // iterations.
  const PartCase parts[] = {
      {error_of(read_device_info(R"({"id":"x"})")), "missing field `nickname`"},
      {error_of(read_entry(R"(["data/a",3,"h"])")), ""},
      {error_of(read_entry(R"(["data/a",3])")), "invalid length 2, expected struct Entry with 3 elements"},
      {error_of(read_entry(R"({"path":"p","size":1.5,"sha256":"h"})")),
       "size: invalid type: floating point `1.5`, expected u64"},
      {error_of(read_stats(R"({"messages":0,"notes":0,"trusted":0,"files":-1,"fileBytes":0})")),
       "files: invalid value: integer `-1`, expected u64"},
      {error_of(read_encryption_info(R"(["a","b","c",4294967296])")),
       "[3]: invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : parts) EXPECT_EQ(c.got, c.want);
}

// Options left out count as true, so "{}" and "[]" both ask for everything and "[false]" turns off
// only the first. Null is refused, for a single option as for the whole value.
TEST(BackupRecords, ExportOptionsFromValue) {
  using Expect = std::variant<ExportOptions, std::string>;
  struct Case {
    std::string value;
    Expect expect;
  };
  // The expectation is either the options or an error message, and the loop picks its checks by
  // which one the variant holds. The repeated includeTrust must survive document parsing, or the
  // reader could not report it. A fifth array element gives a length error here, not the "trailing
  // characters" message of the access bodies.
  const Case cases[] = {
      {"{}", ExportOptions{}},
      {"[]", ExportOptions{}},
      {"[false]", ExportOptions{false, true, true, true}},
      {"[true,false,true,false]", ExportOptions{true, false, true, false}},
      {R"({"includeNotes":false,"includeFiles":false,"other":{"x":1}})", ExportOptions{true, false, true, false}},
      {R"({"includeFiles":null})", std::string("includeFiles: invalid type: null, expected a boolean")},
      {R"({"includeTrust":false,"includeTrust":true})", std::string("duplicate field `includeTrust`")},
      {"[true,true,true,true,true]", std::string("invalid length 5, expected fewer elements in array")},
      {"[true,1]", std::string("[1]: invalid type: integer `1`, expected a boolean")},
      {R"("all")", std::string("invalid type: string \"all\", expected struct ExportOptions")},
      {"null", std::string("invalid type: null, expected struct ExportOptions")},
      {"0", std::string("invalid type: integer `0`, expected struct ExportOptions")},
  };
  for (const auto& c : cases) {
    auto doc = json::Document::parse(c.value);
    ASSERT_TRUE(doc);
    auto r = read_export_options(doc->root());
    // Compares only messages, with success counting as empty; the option values themselves are
    // checked on the result read from the document.
    EXPECT_EQ(error_of(r), error_of(read_export_options(c.value)));
    if (const auto* want = std::get_if<ExportOptions>(&c.expect)) {
      ASSERT_TRUE(r) << c.value << " -> " << r.error().message;
      EXPECT_EQ(*r, *want) << c.value;
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().message, std::get<std::string>(c.expect)) << c.value;
    }
  }
}

TEST(BackupRecords, PreferenceMapFromValue) {
  using Expect = std::variant<PreferenceMap, std::string>;
  struct Case {
    std::string value;
    Expect expect;
  };
  // Keys are kept exactly, so " k " does not lose its spaces, and an empty value is allowed.
  // Values must be strings. A fault in a value is prefixed with its key, while a wrong outer type
  // has no path.
  const Case cases[] = {
      {"{}", PreferenceMap{}},
      {R"({"b":"2","a":"1"," k ":""})", PreferenceMap{{"a", "1"}, {"b", "2"}, {" k ", ""}}},
      {R"({"a":1})", std::string("a: invalid type: integer `1`, expected a string")},
      {R"({"a":null})", std::string("a: invalid type: null, expected a string")},
      {R"(["a","b"])", std::string("invalid type: sequence, expected a map")},
      {"null", std::string("invalid type: null, expected a map")},
      {R"("a")", std::string("invalid type: string \"a\", expected a map")},
  };
  for (const auto& c : cases) {
    auto r = read_preference_map(c.value);
    if (const auto* want = std::get_if<PreferenceMap>(&c.expect)) {
      ASSERT_TRUE(r) << c.value << " -> " << r.error().message;
      EXPECT_EQ(*r, *want) << c.value;
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().message, std::get<std::string>(c.expect)) << c.value;
    }
  }
  // Filled in reverse order to show that the written text follows the keys and not the order of
  // insertion.
  PreferenceMap filled;
  filled["b"] = "2";
  filled["a"] = "1";
  EXPECT_EQ(preference_map_to_json(filled), R"({"a":"1","b":"2"})");
  EXPECT_EQ(preference_map_to_json({}), "{}");
  EXPECT_EQ(read_preference_map(preference_map_to_json(filled)).value(), filled);
}

TEST(BackupRecords, ResultGoldens) {
  struct Case {
    std::string written;
    std::string golden;
  };
  const Case cases[] = {
      {export_result_to_json({"/home/u/b/x.zip", 2048, 5, 3, 1, 12}),
       R"({"path":"/home/u/b/x.zip","bytes":2048,"entries":5,"messages":3,"files":1,"fileBytes":12})"},
      {import_result_to_json({"merge", "/b/safety.zip", 3, 2, 1, 1, 4, true, {{"z", "1"}, {"a", "\u0007"}}}),
       R"({"mode":"merge","backupPath":"/b/safety.zip","messages":3,"notes":2,"trusted":1,"files":1,"skippedFiles":4,)"
       R"("hasLocalStorage":true,"localStorage":{"a":"\u0007","z":"1"}})"},
      {import_result_to_json({"restore", "/b/s.zip", 0, 0, 0, 0, 0, false, {}}),
       R"({"mode":"restore","backupPath":"/b/s.zip","messages":0,"notes":0,"trusted":0,"files":0,"skippedFiles":0,)"
       R"("hasLocalStorage":false,"localStorage":{}})"},
      {import_preview_to_json({1, "0.1.169", "linux", -5, "dev-1", "小明", "/d", false, 3, 2, 1, 12, 4}),
       R"({"formatVersion":1,"appVersion":"0.1.169","platform":"linux","exportedAt":-5,"deviceId":"dev-1",)"
       R"("deviceName":"小明","downloadRoot":"/d","encrypted":false,"messages":3,"notes":2,"files":1,"fileBytes":12,)"
       R"("localStorageKeys":4})"},
      {data_usage_to_json({3, 2, 1, 4, 100, 50, 150}),
       R"({"messages":3,"notes":2,"trusted":1,"files":4,"fileBytes":100,"dataBytes":50,"totalBytes":150})"},
      {backup_list_to_json({}), "[]"},
      {backup_list_to_json({{"safety-1.zip", "/b/safety-1.zip", 10, 1700000000000}, {"b.zip", "/b/b.zip", 0, 0}}),
       R"([{"name":"safety-1.zip","path":"/b/safety-1.zip","size":10,"createdAt":1700000000000},)"
       R"({"name":"b.zip","path":"/b/b.zip","size":0,"createdAt":0}])"},
      {backup_progress_to_json({"export", 10, 10}), R"({"stage":"export","transferred":10,"total":10})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.golden);
}

}  // namespace
}  // namespace corvane
