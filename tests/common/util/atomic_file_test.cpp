/*
 * Tests the writer that replaces a file in one step, and the cleanup of temporary files it can
 * leave behind. Most tests write into a fresh temporary folder and then check both the content of
 * the target and the folder listing, because a stray temporary file is as much a failure as wrong
 * bytes. Two tests run threads against one path to show that readers and rival writers meet only
 * complete contents. The last one fixes which names count as leftovers and what the removal must
 * leave alone.
 */
#include "common/util/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace corvane::util {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

// Sorted because directory_iterator gives no fixed order, so the result can be compared with a
// literal list.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteFileAtomic, CreatesAndReplaces) {
  TempDir dir;
  fs::path target = dir / "history.json";
  ASSERT_TRUE(write_file_atomic(target, "[1]"));
  EXPECT_EQ(read_file(target), "[1]");
  // The zero byte in the middle shows that the length of the text decides how much is written, not
  // a terminator.
  ASSERT_TRUE(write_file_atomic(target, std::string("[2,\0]", 5)));
  EXPECT_EQ(read_file(target), std::string("[2,\0]", 5));
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"history.json"}));
}

TEST(WriteFileAtomic, NewFilesArePrivateOldOnesKeepTheirBits) {
  struct Case {
    const char* name;
    int old_mode;  // -1: no file yet
    unsigned expected;
  };
  const Case cases[] = {
      {"kept 0600", 0600, 0600u},
      {"kept 0640", 0640, 0640u},
      {"new, whatever the umask", -1, 0600u},
  };
  // With no umask bits in the way, a new file shows exactly the mode the writer asked for. The
  // umask belongs to the whole process, so the old value is kept to be put back after the loop.
  const mode_t umask_before = ::umask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path target = dir / "trust.json";
    if (c.old_mode >= 0) {
      write_file(target, "old");
      // Sets the bits explicitly, so the starting mode does not depend on how the helper creates
      // its file.
      ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.old_mode)), 0);
    }
    ASSERT_TRUE(write_file_atomic(target, "new"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, c.expected);
  }
  ::umask(umask_before);
}

TEST(WriteFileAtomic, FailureLeavesNoTraces) {
  TempDir dir;
  // Missing folder: nothing is created.
  auto missing = write_file_atomic(dir / "nope" / "a.json", "x");
  ASSERT_FALSE(missing);
  // The error has to name the path, so that the message alone shows which folder was missing.
  EXPECT_NE(missing.error().find("nope"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "nope"));

  // A folder in the way cannot be replaced: it stays, and the temporary file
  // is gone.
  fs::create_directory(dir / "notes.json");
  // The file inside makes the folder non-empty, and it also shows afterwards that the content was
  // not touched.
  write_file(dir / "notes.json" / "inside", "keep");
  auto blocked = write_file_atomic(dir / "notes.json", "x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(read_file(dir / "notes.json" / "inside"), "keep");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"notes.json"}));

  // A path that ends in a separator has no file name to write to.
  EXPECT_FALSE(write_file_atomic(dir.path() / "", "x"));
}

TEST(WriteFileAtomic, ReadersSeeOldOrNewNeverAPart) {
  TempDir dir;
  fs::path target = dir / "config.json";
  // Each content is 256 KiB of a single letter, so a short read or a mix of both versions differs
  // from a and from b.
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  ASSERT_TRUE(write_file_atomic(target, a));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Round 0 writes b over the a already there, and the letters then alternate, so every round
    // changes the content.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(write_file_atomic(target, i % 2 ? a : b));
    done = true;
  });
  int reads = 0;
  while (!done) {
    std::string got = read_file(target);
    if (got != a && got != b) {
      ADD_FAILURE() << "read " << got.size() << " bytes of a mix";
      // Leaves the loop but not the test, because the writer thread still has to be joined.
      break;
    }
    ++reads;
  }
  writer.join();
  // Without at least one read during the writes the loop would have proved nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"config.json"}));
}

TEST(WriteFileAtomic, TwoWritersOfOnePathDoNotMix) {
  TempDir dir;
  fs::path target = dir / "notes.json";
  const std::string a(64 * 1024, 'a'), b(64 * 1024, 'b');
  // Both threads aim at the same target without any lock. If they shared one temporary name, they
  // could write into each other's file or rename it away.
  std::thread t1([&] {
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(write_file_atomic(target, a));
  });
  std::thread t2([&] {
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(write_file_atomic(target, b));
  });
  t1.join();
  t2.join();
  std::string got = read_file(target);
  // Which writer finishes last is open, so either content is right as long as it is whole.
  EXPECT_TRUE(got == a || got == b);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"notes.json"}));
}

}  // namespace
}  // namespace corvane::util

namespace corvane::util {
namespace {

TEST(AtomicWriteLeftovers, OnlyTheWritersTemporaryNamesGo) {
  corvane::testing::TempDir dir;
  const fs::path d = dir / "data";
  fs::create_directories(d / "sub");
  struct Case {
    std::string name;
    bool leftover;
  };
  // A leftover has a stem, a tag of sixteen lower-case hex digits, at most one extension and then
  // .tmp. So history.0123456789abcdef.json.tmp matches, while a second extension after the tag or
  // a name without a stem does not.
  const std::vector<Case> cases = {
      {"history.0123456789abcdef.json.tmp", true},
      {"ui-port.fedcba9876543210.tmp", true},
      {".hidden.0123456789abcdef.tmp", true},
      {"history.json", false},
      {"notes.tmp", false},
      {"history.0123456789ABCDEF.json.tmp", false},  // the writer's tags are lower case
      {"history.0123456789abcde.json.tmp", false},   // one digit short
      {"a.0123456789abcdef.b.c.tmp", false},
      {"history.0123456789abcdef.json", false},
      {"0123456789abcdef.tmp", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_atomic_write_leftover(c.name), c.leftover) << c.name;
    corvane::testing::write_file(d / c.name, "x");
  }
  // A folder or a link of such a name is not the writer's and stays.
  fs::create_directory(d / "dir.0123456789abcdef.tmp");
  fs::create_symlink(d / "history.json", d / "link.0123456789abcdef.tmp");
  // Has a matching name one level down, and must survive because the cleanup does not descend into
  // subfolders.
  corvane::testing::write_file(d / "sub" / "deep.0123456789abcdef.tmp", "x");

  remove_atomic_write_leftovers(d);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(d / c.name), !c.leftover) << c.name;
  EXPECT_TRUE(fs::is_directory(d / "dir.0123456789abcdef.tmp"));
  // Asks about the link itself. fs::exists would follow it to history.json and say nothing about
  // whether the link was kept.
  EXPECT_TRUE(fs::is_symlink(d / "link.0123456789abcdef.tmp"));
  EXPECT_TRUE(fs::exists(d / "sub" / "deep.0123456789abcdef.tmp"));
}

}  // namespace
}  // namespace corvane::util
