/*
 * Covers what happens to a remote file on the local disk: choosing a usable name, claiming a
 * hidden part file, publishing it under a free name, and clearing old drag copies. The tests work
 * on real files in a TempDir, because the rules concern what the file system holds afterwards.
 * Texts that need translating come in through a lookup callable, which the tests fill with the
 * real translations.
 */
#include "core/remote_access/local_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "common/i18n/translations.hpp"
#include "support/temp_dir.hpp"

namespace corvane::remote_access {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Wraps translate in a function with exactly the signature that is passed around as a callable.
std::string lookup(std::string_view key) { return i18n::translate(key); }

// A name that is not blank wins over the path; otherwise the last part of the path is used, with
// either kind of slash. Colons, question marks and tabs become underscores, and spaces and dots
// are stripped from the ends, so ".profile." ends as "profile". When nothing is left, as for a
// bare drive, the name is "remote-file".
TEST(RemoteDownloadFileName, FollowsTheNameRule) {
  const struct {
    const char* name;
    const char* path;
    const char* local;
  } cases[] = {
      {"", "C:\\Share\\report.pdf", "report.pdf"},
      {"   ", "C:/Share/sub/x.txt", "x.txt"},
      {"", "D:\\", "remote-file"},
      {"", "D:", "remote-file"},
      {"", "", "remote-file"},
      {"a:b?.txt", "C:\\x", "a_b_.txt"},
      {" . .. ", "C:\\x", "remote-file"},
      {".profile.", "C:\\x", "profile"},
      {"  given.txt  ", "C:\\other.txt", "given.txt"},
      {"tab\there", "C:\\x", "tab_here"},
      {"", "/home/u/名字.txt", "名字.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_download_file_name(c.name, c.path), c.local) << c.name << " " << c.path;
}

// A slash is replaced, so the result stays a single path component. A name of only dots and spaces
// has nothing left and gets the translated text.
TEST(NameOrUnnamed, FallsBackOnTheUnnamedText) {
  EXPECT_EQ(name_or_unnamed("a/b", lookup), "a_b");
  EXPECT_EQ(name_or_unnamed(" .. ", lookup), i18n::translate("common.unnamed"));
}

// Part files are claimed exclusively and published without replacing anything,
// so two downloads of one name end as "x.txt" and "x (1).txt".
TEST(PartFiles, PublishNeverReplaces) {
  TempDir dir("parts");
  std::ofstream(dir.path / "x.txt") << "old";
  // A successful insert proves that the second claim got a path different from the first, although
  // neither file has been published yet.
  std::set<fs::path> claimed;
  for (int i = 0; i < 2; ++i) {
    auto part = claim_part_file(dir.path);
    ASSERT_TRUE(part);
    EXPECT_TRUE(claimed.insert(part->path).second);
    EXPECT_TRUE(part->path.filename().string().starts_with("."));
    // The part file is written through the descriptor that came with the claim, not opened again
    // by its path.
    ASSERT_EQ(::write(part->fd.get(), "new", 3), 3);
  }
  // "x.txt" is taken from the start, so the first part becomes "x (1).txt" and the second, finding
  // that taken too, "x (2).txt".
  std::vector<fs::path> published;
  for (const auto& p : claimed) {
    auto done = publish_part_file(p, dir.path, "x.txt", lookup);
    ASSERT_TRUE(done);
    published.push_back(*done);
  }
  EXPECT_EQ(published, (std::vector<fs::path>{dir.path / "x (1).txt", dir.path / "x (2).txt"}));
  std::string old;
  std::ifstream(dir.path / "x.txt") >> old;
  EXPECT_EQ(old, "old");
  // Publishing must leave no part file behind under its hidden name.
  EXPECT_FALSE(fs::exists(*claimed.begin()));
}

TEST(CleanDragTempFolders, RemovesOnlyOldFiles) {
  TempDir dir("drag");
  const auto now = fs::file_time_type::clock::now();
  // The two times lie close to the limit on either side: 5 seconds past the lifetime and 60
  // seconds short of it.
  const auto old = now - kDragCopyLifetime - std::chrono::seconds(5);
  const auto recent = now - kDragCopyLifetime + std::chrono::seconds(60);
  // The kind is an unnamed enum inside an unnamed struct, so the rows and the switch reach its
  // values through decltype.
  const struct {
    const char* path;
    enum { File, Folder, Link } kind;
    bool aged;
    bool kept;
  } cases[] = {
      {"drag-export/old.bin", decltype(cases[0].kind)::File, true, false},
      {"drag-inbox/old.txt", decltype(cases[0].kind)::File, true, false},
      {"drag-export/new.bin", decltype(cases[0].kind)::File, false, true},
      {"drag-export/old-folder", decltype(cases[0].kind)::Folder, true, true},
      {"drag-export/old-link", decltype(cases[0].kind)::Link, true, true},
      {"elsewhere/old.bin", decltype(cases[0].kind)::File, true, true},
  };
  for (const auto& c : cases) {
    const auto p = dir.path / c.path;
    fs::create_directories(p.parent_path());
    switch (c.kind) {
      case decltype(c.kind)::File:
        // The temporary stream is closed at the end of this statement. The time has to be set
        // after that, or the write itself would make the file new again.
        std::ofstream(p) << "x";
        fs::last_write_time(p, c.aged ? old : recent);
        break;
      case decltype(c.kind)::Folder:
        fs::create_directory(p);
        fs::last_write_time(p, old);
        break;
      case decltype(c.kind)::Link:
        // A link to an old file outside: neither the link nor its target goes.
        std::ofstream(dir.path / "target") << "t";
        fs::last_write_time(dir.path / "target", old);
        fs::create_symlink(dir.path / "target", p);
        break;
    }
  }
  // The time is passed in, so the ages computed above hold exactly, however long the setup took.
  clean_drag_temp_folders(dir.path, now);
  // symlink_status looks at the link itself; exists on the plain path would follow it and report
  // on the target. The row in "elsewhere" shows that only the two drag folders are cleaned.
  for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(dir.path / c.path)), c.kept) << c.path;
  EXPECT_TRUE(fs::exists(dir.path / "target"));
}

}  // namespace
}  // namespace corvane::remote_access
