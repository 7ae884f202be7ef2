/*
 * Checks the helpers that split text, list folders, break up paths and version strings, and copy
 * shared collections into vectors. Most tests are tables that pair an input with the exact list
 * expected, and a failing row prints its input. The folder tests use real entries in a TempDir.
 * Results from directories and unordered containers are sorted before comparison, because their
 * order is not fixed.
 */
#include "common/util/list_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "test_support.hpp"

namespace corvane::util {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;
using Texts = std::vector<std::string>;

TEST(TextLines, SplitsAtLineFeeds) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string text;
    V lines;
  };
  // A line feed ends a line instead of separating two: "a\n" is one line, "\n" is one empty line
  // and empty text has none. Carriage returns stay, so "a\r\n" gives "a\r".
  const Case cases[] = {
      {"", V{}},       {"a", V{"a"}},
      {"a\n", V{"a"}}, {"a\n\nb", V{"a", "", "b"}},
      {"\n", V{""}},   {"a\r\nb\r\n", V{"a\r", "b\r"}},
  };
  for (const Case& c : cases) EXPECT_EQ(text_lines(c.text), c.lines) << ::testing::PrintToString(c.text);
}

TEST(ClipboardPathLines, KeepsOnlyPathLikeLines) {
  struct Case {
    std::string text;
    Texts lines;
  };
  // Blanks go first, the wide space U+3000 included, then every quote at either end, so two quotes
  // on each side of /q w leave /q w. What remains is kept if it holds a slash or backslash, which
  // is why ".." is dropped.
  const Case cases[] = {
      {"\"C:\\a b.txt\"\n\nhello\n/tmp/x", {"C:\\a b.txt", "/tmp/x"}},
      {"/a\r\n/b\r\n", {"/a", "/b"}},
      {"  \"\"/q w\"\"  \n\"\"\n  \u3000/z\u3000", {"/q w", "/z"}},
      {"\"  /spaced  \"", {"  /spaced  "}},  // quotes are stripped after the blanks
      {"", {}},
      {"\n\n", {}},
      {"no-separator\n..", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(clipboard_path_lines(c.text), c.lines) << c.text;
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FolderEntryPaths, ListsEverythingButLinks) {
  TempDir dir;
  corvane::testing::write_file(dir / "f.txt", "x");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "f.txt", dir / "link");
  fs::create_directory_symlink(dir / "sub", dir / "dirlink");
  ::mkfifo((dir / "fifo").c_str(), 0600);
  // The fifo must be listed, so the filter turns away links and not everything that is neither
  // file nor folder. Links to files and links to folders are both skipped.
  auto paths = folder_entry_paths(fs::directory_iterator(dir.path()));
  EXPECT_EQ(names(paths), (Texts{"f.txt", "fifo", "sub"}));
  for (const auto& p : paths) EXPECT_EQ(p.parent_path(), dir.path());
}

TEST(ListZipFiles, MatchesTheLowerCaseExtensionOnly) {
  TempDir dir;
  // The standard library sees no extension in ".zip", a name that merely starts with a dot, but
  // finds ".zip" in "..zip". The extension of "b.zip.part" is ".part".
  for (const char* n : {"backup-1.zip", "A.ZIP", "b.zip.part", ".zip", "c.Zip", "..zip", "zip", "d.tar.zip"})
    corvane::testing::write_file(dir / n, "x");
  auto paths = list_zip_files(fs::directory_iterator(dir.path()));
  EXPECT_EQ(names(paths), (Texts{"..zip", "backup-1.zip", "d.tar.zip"}));
  for (const auto& p : paths) EXPECT_EQ(p.parent_path(), dir.path());
}

TEST(PathComponentTexts, SplitsLikeThePlatform) {
  struct Case {
    std::string path;
    Texts parts;
  };
  // A "." survives only at the start, and ".." is kept unresolved. Repeated and trailing slashes
  // vanish, and a component that is not valid UTF-8 is left out while its neighbours stay.
  const Case cases[] = {
      {"/data/./x/", {"/", "data", "x"}},
      {"./a", {".", "a"}},
      {"././a/.", {".", "a"}},
      {"//a///b", {"/", "a", "b"}},
      {"a/../b", {"a", "..", "b"}},
      {"../x", {"..", "x"}},
      {"/", {"/"}},
      {"", {}},
      {"a/b\xff/c", {"a", "c"}},
      {"/数据/文件.txt", {"/", "数据", "文件.txt"}},
  };
  for (const Case& c : cases) EXPECT_EQ(path_component_texts(c.path), c.parts) << c.path;
}

TEST(EntryNamePieces, DropsEmptyAndDotPieces) {
  struct Case {
    std::string text;
    char sep;
    Texts pieces;
  };
  // A ".." is dropped without removing the piece before it: "a//./b/../c" gives a, b, c and not a,
  // c. Only the given separator splits, so "b/c" stays whole when it is a backslash.
  const Case cases[] = {
      {"a//./b/../c", '/', {"a", "b", "c"}}, {"/x/", '/', {"x"}},   {"..", '/', {}}, {"", '/', {}},
      {"a\\b/c", '\\', {"a", "b/c"}},        {"...", '/', {"..."}},
  };
  for (const Case& c : cases) EXPECT_EQ(entry_name_pieces(c.text, c.sep), c.pieces) << c.text;
}

TEST(VersionNumbers, ReadsEveryPiece) {
  struct Case {
    std::string text;
    std::vector<std::uint64_t> numbers;
  };
  // Pieces end at ".", "-" or "+", and one that is empty, not all digits or too big for 64 bits
  // counts as 0. Thus "1.2.3-beta" gives 1, 2, 3, 0, and 18446744073709551615 is the largest
  // number that still reads as itself.
  const Case cases[] = {
      {"0.1.169", {0, 1, 169}},
      {"1.2.3-beta", {1, 2, 3, 0}},
      {"build 1.2", {0, 2}},
      {"", {0}},
      {"1..2", {1, 0, 2}},
      {std::string(20, '9'), {0}},
      {"18446744073709551615", {18446744073709551615ull}},
      {"18446744073709551616", {0}},
      {"1+2-3", {1, 2, 3}},
      {"+1", {0, 1}},
      {"1.", {1, 0}},
      {" 1", {0}},
      {"007", {7}},
  };
  for (const Case& c : cases) EXPECT_EQ(version_numbers(c.text), c.numbers) << c.text;
}

struct Peer {
  std::string id, nickname;
  // Lets whole vectors of Peer be compared, field by field.
  bool operator==(const Peer&) const = default;
};

TEST(SharedCollectionCopies, CopyEveryEntry) {
  std::unordered_map<std::string, Peer> peers;
  EXPECT_TRUE(collect_peer_list(peers).empty());
  peers["a"] = {"a", "Laptop"};
  peers["b"] = {"b", "Desk"};
  auto list = collect_peer_list(peers);
  std::sort(list.begin(), list.end(), [](const Peer& x, const Peer& y) { return x.id < y.id; });
  EXPECT_EQ(list, (std::vector<Peer>{{"a", "Laptop"}, {"b", "Desk"}}));
  // Changing the returned entry must leave the map alone, which proves that the list holds copies.
  list[0].nickname = "changed";
  EXPECT_EQ(peers["a"].nickname, "Laptop");

  std::unordered_map<std::string, Peer> rows{{"k", {"k", "v"}}};
  EXPECT_EQ(translation_rows_snapshot(rows), (std::vector<Peer>{{"k", "v"}}));

  std::unordered_set<std::string> revoked{"x", "y"};
  auto ids = pending_revocation_list(revoked);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (Texts{"x", "y"}));
  EXPECT_TRUE(pending_revocation_list(std::unordered_set<std::string>{}).empty());
}

}  // namespace
}  // namespace corvane::util
