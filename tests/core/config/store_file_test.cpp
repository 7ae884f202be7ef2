/*
 * Checks the helpers that file-backed stores are built on: repairing text, making ids, and
 * reading, replacing or setting aside a whole file. The tests that touch the disk use real files
 * in a temporary folder and judge by the contents and names left behind. Failures are provoked
 * with folders that stand where a file is expected.
 */
#include "core/config/store_file.hpp"

#include <gtest/gtest.h>

#include <set>

#include "common/util/atomic_file.hpp"
#include "common/util/text.hpp"
#include "temp_dir.hpp"

namespace corvane::store_file {
namespace {

namespace fs = std::filesystem;
using corvane::testing::names_starting;
using corvane::testing::read_text;
using corvane::testing::TempDir;
using corvane::testing::write_text;

TEST(StoreFile, LossyUtf8ReplacesEachIllFormedSequenceOnce) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // One replacement covers the longest valid start of a sequence, and a byte that cannot start or
  // continue one gets its own. E6 BE is a valid start, so it gives one. ED must be followed by 80
  // to 9F, so in ED A0 80 each byte stands alone and gives three; F4 followed by 90 fails the same
  // way and gives four.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"澈舟 \xF0\x9F\x98\x80", "澈舟 \xF0\x9F\x98\x80"},
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xC0\xAF", r + r},  // overlong lead bytes never start a sequence
      {"\xE6\xBE", r},      // cut short at the end: one replacement
      {"\xE6\xBE"
       "x",
       r + "x"},
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},
      {"\x80\x80", r + r},
  };
  for (const Case& c : cases) EXPECT_EQ(util::lossy_utf8(c.in), c.out) << c.in;
}

TEST(StoreFile, UuidsAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid_v4();
    EXPECT_TRUE(corvane::testing::is_uuid_v4(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(StoreFile, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path path = dir.path() / "notes.json";
  ASSERT_TRUE(util::write_file_atomic(path, "[1,2,3]"));
  // The second text is shorter than the first, so any leftover of the old contents would show.
  ASSERT_TRUE(util::write_file_atomic(path, "[]"));
  EXPECT_EQ(read_text(path), "[]");
  EXPECT_EQ(names_starting(dir.path(), "notes.json"), std::vector<std::string>{"notes.json"});
}

TEST(StoreFile, FailedRenameKeepsOldFileAndRemovesTemporary) {
  TempDir dir;
  const fs::path path = dir.path() / "notes.json";
  fs::create_directory(path);
  write_text(path / "inside", "x");
  EXPECT_FALSE(util::write_file_atomic(path, "[]"));
  EXPECT_EQ(read_text(path / "inside"), "x");
  // The prefix stops before "json" so that a temporary file with something between "notes." and
  // "json" would be found too.
  EXPECT_EQ(names_starting(dir.path(), "notes."), std::vector<std::string>{"notes.json"});
}

TEST(StoreFile, SetAsideNeverOverwritesAnEarlierCopy) {
  TempDir dir;
  const fs::path path = dir.path() / "notes.json";
  std::set<fs::path> asides;
  for (int i = 0; i < 3; ++i) {
    // Each round recreates the same path right after the last one was moved, so copies made at
    // nearly the same moment still need different names.
    write_text(path, "copy " + std::to_string(i));
    ::testing::internal::CaptureStderr();
    // The line break in the reason must not reach the report, which is counted as one line below.
    auto aside = set_aside_unreadable(path, "bad\nline", "starting empty");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(aside);
    EXPECT_TRUE(aside->filename().string().starts_with("notes.json.corrupt-"));
    EXPECT_EQ(read_text(*aside), "copy " + std::to_string(i));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    asides.insert(*aside);
  }
  EXPECT_EQ(asides.size(), 3u);
  EXPECT_FALSE(fs::exists(path));
}

TEST(StoreFile, ReadTellsMissingFromUnreadable) {
  TempDir dir;
  auto missing = read_whole_file(dir.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().missing);
  // A folder exists but cannot be read as a file, so the error comes without the missing flag.
  auto folder = read_whole_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().missing);
  // The length is given because a plain literal would end at the zero byte and leave just "x".
  write_text(dir.path() / "a.json", std::string("x\0y", 3));
  EXPECT_EQ(read_whole_file(dir.path() / "a.json").value(), std::string("x\0y", 3));
}

}  // namespace
}  // namespace corvane::store_file
