/*
 * Exercises whole-file reads, renames that refuse to replace, setting damaged files aside and
 * private folder modes against the real file system. Each test builds its tree in a TempDir, makes
 * the call, then checks both the returned value and what is left on disk. Reads and set-asides
 * return either a value or an error with details, while the rename returns a plain errno number
 * with 0 for success. Some tests touch process-wide state: the set-aside tests capture stderr, and
 * the folder test changes the umask and puts it back.
 */
#include "common/util/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "test_support.hpp"

namespace corvane::util {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

// Sorted because directory_iterator gives entries in no fixed order. The prefix also matches a
// name equal to it, so "notes.json" counts the original file as well as its set-aside copies.
std::vector<std::string> names_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReadWholeFile, TellsMissingFromUnreadable) {
  TempDir dir;
  auto missing = read_whole_file(dir / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().missing);
  // A folder exists but has no bytes to read, so the error must say "not missing" and carry a
  // message. Callers can then tell a first run from a real fault.
  auto folder = read_whole_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().missing);
  EXPECT_FALSE(folder.error().message.empty());

  // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
  // end after "x".
  const std::string bytes = std::string("x\0y", 3) + std::string(200000, 'z');  // past one read
  write_file(dir / "a.json", bytes);
  EXPECT_EQ(read_whole_file(dir / "a.json").value(), bytes);
  write_file(dir / "empty.json", "");
  EXPECT_EQ(read_whole_file(dir / "empty.json").value(), "");
}

TEST(ReadWholeFile, FollowsLinksOnlyWhenAsked) {
  TempDir dir;
  write_file(dir / "real.json", "[]");
  fs::create_symlink(dir / "real.json", dir / "link.json");
  EXPECT_EQ(read_whole_file(dir / "link.json").value(), "[]");
  // The link itself is there, so refusing it must not be reported as missing. The same option
  // still reads a plain file, as the last check shows.
  auto refused = read_whole_file(dir / "link.json", FollowLinks::No);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().missing);
  EXPECT_EQ(read_whole_file(dir / "real.json", FollowLinks::No).value(), "[]");
}

TEST(RenameNoReplace, MovesOnlyOntoAFreeName) {
  struct Case {
    const char* name;
    // Puts something at the target name before the rename. The table's lambdas capture nothing,
    // which is what lets them convert to a plain function pointer.
    void (*occupy)(const fs::path& to);
    int result;
  };
  const Case cases[] = {
      {"free name", [](const fs::path&) {}, 0},
      {"a file", [](const fs::path& to) { write_file(to, "theirs"); }, EEXIST},
      {"an empty folder", [](const fs::path& to) { fs::create_directory(to); }, EEXIST},
      {"a dangling link", [](const fs::path& to) { fs::create_symlink(to.parent_path() / "nowhere", to); }, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path from = dir / "a.part";
    const fs::path to = dir / "a.txt";
    write_file(from, "mine");
    // The dangling link is the subtle case: fs::exists follows links and would call the name free,
    // yet the rename must still answer EEXIST.
    c.occupy(to);
    EXPECT_EQ(rename_no_replace(from, to), c.result);
    if (c.result == 0) {
      EXPECT_FALSE(fs::exists(from));
      EXPECT_EQ(read_file(to), "mine");
    } else {
      // A refused rename must leave both sides as they were. Content is compared for a regular
      // file alone, since the folder and the dangling link have none to read.
      EXPECT_EQ(read_file(from), "mine");
      if (fs::is_regular_file(to)) {
        EXPECT_EQ(read_file(to), "theirs");
      }
    }
  }
  TempDir dir;
  EXPECT_EQ(rename_no_replace(dir / "missing", dir / "b"), ENOENT);
}

TEST(SetAside, NeverOverwritesAnEarlierCopy) {
  TempDir dir;
  const fs::path path = dir / "notes.json";
  // A name used twice would collapse in the set and leave fewer than three entries.
  std::set<fs::path> asides;
  for (int i = 0; i < 3; ++i) {
    write_file(path, "copy " + std::to_string(i));
    ::testing::internal::CaptureStderr();
    // The reason holds a line feed on purpose: the log must still come out as one line, which the
    // newline count below checks.
    auto aside = set_aside_unreadable(path, "bad\nline", "starting empty");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(aside);
    const std::string name = aside->filename().string();
    ASSERT_TRUE(name.starts_with("notes.json.corrupt-")) << name;
    // "notes.json.corrupt-" is 19 characters long, so the digits start at index 19. The prefix
    // assertion above guarantees that the name is at least that long.
    EXPECT_TRUE(std::all_of(name.begin() + 19, name.end(), ::isdigit)) << name;
    EXPECT_EQ(read_file(*aside), "copy " + std::to_string(i));
    EXPECT_TRUE(err.starts_with("[corvane] ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(aside->string()), std::string::npos) << err;
    EXPECT_NE(err.find("starting empty"), std::string::npos) << err;
    asides.insert(*aside);
  }
  EXPECT_EQ(asides.size(), 3u);
  // Three names in total means three copies and no original, because the prefix would match the
  // original too.
  EXPECT_EQ(names_starting(dir.path(), "notes.json").size(), 3u);
  EXPECT_FALSE(fs::exists(path));
}

TEST(SetAside, MovesAFolderAndReportsWhatCannotMove) {
  TempDir dir;
  fs::create_directories(dir / "history.json" / "inside");
  auto moved = set_aside_corrupt(dir / "history.json");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(fs::is_directory(*moved / "inside"));

  auto missing = set_aside_corrupt(dir / "gone.json");
  ASSERT_FALSE(missing);
  // The error keeps the errno and the name that was tried, so a caller can report where the file
  // would have gone.
  EXPECT_EQ(missing.error().error, ENOENT);
  EXPECT_TRUE(missing.error().tried.filename().string().starts_with("gone.json.corrupt-"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(set_aside_unreadable(dir / "gone.json", "why", "starting empty"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

unsigned mode_of(const fs::path& p) {
  // lstat reports on a link itself, not its target. The mask drops the file type and keeps the
  // permission, set-id and sticky bits; a failed call gives 0, which equals none of the expected
  // modes.
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrivateFolder, MadeAndMendedPrivateWhateverTheUmask) {
  // With a umask of 0 the system strips no bits from new folders, so a private mode can come only
  // from the code under test.
  const mode_t umask_before = ::umask(0);
  TempDir dir;
  const fs::path fresh = dir / "parent" / "data";
  // The result is an error that tests false on success, so ASSERT_FALSE means "it worked". The
  // missing "parent" folder is created on the way.
  ASSERT_FALSE(make_private_folder(fresh));
  EXPECT_EQ(mode_of(fresh), kPrivateFolderMode);

  // A folder left open by an older build, with its stores.
  const fs::path old = dir / "old";
  fs::create_directories(old / "uploads");
  write_file(old / "history.json", "[]");
  write_file(old / "uploads" / "s.json", "{}");
  write_file(dir / "outside.txt", "x");
  ::chmod(old.c_str(), 0755);
  ::chmod((old / "uploads").c_str(), 0775);
  ::chmod((old / "history.json").c_str(), 0644);
  ::chmod((old / "uploads" / "s.json").c_str(), 0664);
  ::chmod((dir / "outside.txt").c_str(), 0644);
  fs::create_symlink(dir / "outside.txt", old / "link");
  // The first call handles the folder itself and the second its contents. Afterwards folders must
  // be 0700 and files 0600, at both levels.
  ASSERT_FALSE(make_private_folder(old));
  make_private_tree(old);
  ::umask(umask_before);

  const std::pair<fs::path, unsigned> expected[] = {
      {old, 0700u},
      {old / "uploads", 0700u},
      {old / "history.json", 0600u},
      {old / "uploads" / "s.json", 0600u},
      // A link's target outside the folder is not the folder's to change.
      {dir / "outside.txt", 0644u},
  };
  for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;

  // A file in the way is an error, not a folder.
  write_file(dir / "file", "x");
  EXPECT_TRUE(make_private_folder(dir / "file"));
}

}  // namespace
}  // namespace corvane::util
