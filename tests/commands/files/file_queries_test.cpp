/*
 * Tests the queries that read or describe files, and the folder kept for each peer. Previews and
 * sizes are checked against small files built in a temporary directory, with links, folders and a
 * FIFO as the awkward inputs. The peer folder test runs as one sequence on a shared fixture: look
 * up, create, delete, then look-alikes that must be left alone, so each step depends on the files
 * left by the one before.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/support/app_fixture.hpp"
#include "commands/files/file_commands.hpp"
#include "core/state/app_state.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(ReadTextPreview, Limits) {
  testing::TempDir dir;
  const fs::path big = dir.path() / "big.txt";
  write_file(big, std::string(100000, 'x'));
  const fs::path bom = dir.path() / "bom.txt";
  write_file(bom, "\xEF\xBB\xBF\xEF\xBB\xBFhi");
  const fs::path cut = dir.path() / "cut.txt";
  write_file(cut, "a\xE4\xB8\xAD");  // "a中"

  // The requested limit is held between 1 and 65536 bytes: 0 still reads one byte, and 1000000
  // reads 65536 of the 100000 in the file.
  EXPECT_EQ(read_text_preview(big.string(), 0), "x");
  EXPECT_EQ(read_text_preview(big.string(), 1000000)->size(), 65536u);
  EXPECT_EQ(read_text_preview(big.string(), 10), std::string(10, 'x'));
  // The file starts with two byte order marks, and both are removed.
  EXPECT_EQ(read_text_preview(bom.string(), 100), "hi");
  // Three bytes end inside the three-byte character, after two of its bytes. That remainder
  // becomes a single U+FFFD, while a limit of four takes the character whole.
  EXPECT_EQ(read_text_preview(cut.string(), 3), "a\xEF\xBF\xBD");
  EXPECT_EQ(read_text_preview(cut.string(), 4), "a\xE4\xB8\xAD");
  EXPECT_EQ(read_text_preview((dir.path() / "missing").string(), 10), std::nullopt);
  EXPECT_EQ(read_text_preview(dir.path().string(), 10), std::nullopt);
  // A FIFO has no writer: reading it must not wait for one.
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_text_preview(fifo.string(), 10), std::nullopt);
}

TEST(FileState, SizesAndExistence) {
  testing::TempDir dir;
  write_file(dir.path() / "empty", "");
  write_file(dir.path() / "five", "12345");
  fs::create_symlink(dir.path() / "five", dir.path() / "link");
  fs::create_symlink(dir.path() / "nothing", dir.path() / "dangling");
  fs::create_directory(dir.path() / "folder");
  const auto p = [&](const char* name) { return (dir.path() / name).string(); };

  EXPECT_EQ(file_size(p("empty")), 0u);
  EXPECT_EQ(file_size(p("five")), 5u);
  // Size and existence follow a link to its target, so a dangling link has no size and does not
  // exist.
  EXPECT_EQ(file_size(p("link")), 5u);
  EXPECT_EQ(file_size(p("folder")), std::nullopt);
  EXPECT_EQ(file_size(p("dangling")), std::nullopt);
  EXPECT_TRUE(file_exists(p("five")));
  EXPECT_TRUE(file_exists(p("link")));
  EXPECT_FALSE(file_exists(p("folder")));
  EXPECT_FALSE(file_exists(p("dangling")));
  EXPECT_FALSE(file_exists(p("missing")));

  // There is one result for each input, in the same order and with duplicates kept. A folder or an
  // empty path gives size 0 and false instead of an error, and "/" has no last component, so it
  // serves as its own name.
  auto items = inspect_paths({p("five"), "/", p("five"), p("folder"), ""});
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0], (InspectedFile{p("five"), "five", 5, true}));
  EXPECT_EQ(items[1], (InspectedFile{"/", "/", 0, false}));
  EXPECT_EQ(items[2], items[0]);
  EXPECT_EQ(items[3], (InspectedFile{p("folder"), "folder", 0, false}));
  EXPECT_EQ(items[4], (InspectedFile{"", "", 0, false}));
}

TEST(PeerFolders, EnsureFindDelete) {
  testing::StateFixture f;
  // The folder name below ends in abc123, the last six characters of this id.
  const std::string peer = "0f1e2d3c-aaaa-bbbb-cccc-00000abc123";
  EXPECT_EQ(peer_folder_info(*f.state, peer), std::nullopt);
  // Nothing to delete is no error.
  EXPECT_TRUE(delete_peer_folder(*f.state, peer));

  auto made = ensure_peer_folder(*f.state, peer, " Bob: PC. ");
  ASSERT_TRUE(made) << made.error();
  // Outer blanks and the final dot are dropped and the colon becomes "_", so " Bob: PC. " turns
  // into "Bob_ PC" before the id's ending is added.
  EXPECT_EQ(*made, (f.receive / "Bob_ PC-abc123").string());
  EXPECT_TRUE(fs::is_directory(*made));
  // The lookup gets only the id, so the folder is found whatever nickname it was created with.
  EXPECT_EQ(peer_folder_info(*f.state, peer), *made);

  // Other devices' folders, and what a link inside points to, stay.
  write_file(f.receive / "Eve-zzz999" / "e.txt", "e");
  write_file(f.dir.path() / "outside" / "o.txt", "o");
  write_file(fs::path(*made) / "inner" / "file.bin", "b");
  fs::create_directory_symlink(f.dir.path() / "outside", fs::path(*made) / "to-outside");
  // The tree contains a link to an outside folder; deletion has to remove the link and not descend
  // through it.
  EXPECT_TRUE(delete_peer_folder(*f.state, peer));
  EXPECT_FALSE(fs::exists(*made));
  EXPECT_TRUE(fs::exists(f.receive / "Eve-zzz999" / "e.txt"));
  EXPECT_EQ(read_file(f.dir.path() / "outside" / "o.txt"), "o");
  EXPECT_TRUE(fs::is_directory(f.receive));

  // A link carrying the device's code is not its folder.
  fs::create_directory_symlink(f.dir.path() / "outside", f.receive / "Bob-abc123");
  EXPECT_EQ(peer_folder_info(*f.state, peer), std::nullopt);
  EXPECT_TRUE(delete_peer_folder(*f.state, peer));
  EXPECT_EQ(read_file(f.dir.path() / "outside" / "o.txt"), "o");

  // An id without letters or digits has no folder of its own.
  EXPECT_EQ(peer_folder_info(*f.state, "--"), std::nullopt);
  // An empty code must match nothing. If it matched every folder name, this call would delete the
  // folder checked next.
  EXPECT_TRUE(delete_peer_folder(*f.state, "--"));
  EXPECT_TRUE(fs::exists(f.receive / "Eve-zzz999"));

  // The system's error, untranslated.
  write_file(f.receive / "Ann-def456", "a file in the way");
  // This id and name lead to Ann-def456, where a regular file already stands, so the folder cannot
  // be created.
  auto refused = ensure_peer_folder(*f.state, "def456", "Ann");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
}

}  // namespace
}  // namespace corvane
