/*
 * Covers how names received from elsewhere become names on disk: cleaning and shortening,
 * numbering when a name is taken, and finding the folder that belongs to a device. The steps build
 * on each other, since the unique-name functions clean the name first and then try counters until
 * one is free. One variant only looks for a free name, while the other creates the file and
 * returns it open, which is what holds up when several threads want the same name. The disk tests
 * work in temporary folders, and a small lookup replaces the real translations.
 */
#include "common/util/file_names.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/util/text.hpp"
#include "test_support.hpp"

namespace corvane::util {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;

// Stands in for the translation lookup; unknown keys come back as the key.
TextLookup lookup(std::map<std::string, std::string> texts = {{"common.unnamedFile", "未命名文件"},
                                                              {"common.unknownDevice", "未知设备"}}) {
  // The map moves into the returned closure, so the lookup stays valid after this function has
  // returned.
  return [texts = std::move(texts)](std::string_view key) {
    auto it = texts.find(std::string(key));
    return it == texts.end() ? std::string(key) : it->second;
  };
}

TEST(SafeFileName, CleansNames) {
  struct Case {
    std::string in, out;
  };
  // The order of the steps decides the results: white space is trimmed, then dots are stripped
  // from both ends, then reserved characters become underscores. So ../../etc/passwd loses its
  // first two dots, and the slashes that remain turn it into _.._etc_passwd. A name with nothing
  // left takes the translated fallback.
  const Case cases[] = {
      {"  ..a:b?.txt.. ", "a_b_.txt"},
      {"...", "未命名文件"},
      {"   ", "未命名文件"},
      {"", "未命名文件"},
      {"..", "未命名文件"},
      {"\u3000\t\u2003", "未命名文件"},
      {"con", "con"},
      {"a .", "a "},  // white space is trimmed before the dots
      {"\"*/:<>?\\|", "_________"},
      {"a：b", "a：b"},
      {"\tname.txt\n", "name.txt"},
      {"a\x01"
       "b\x7f",
       "a_b_"},
      {std::string("a\0b", 3), "a_b"},
      {"a\u0085b", "a_b"},
      {"a\u009fb", "a_b"},
      {"a\xff"
       "b",
       "a\uFFFDb"},
      {"..\xc3", "\uFFFD"},
      {"../../etc/passwd", "_.._etc_passwd"},
  };
  for (const Case& c : cases) {
    std::string got = safe_file_name(c.in, lookup());
    EXPECT_EQ(got, c.out) << "input: " << c.in;
    // Holds for the broken inputs too, because invalid bytes are replaced and not passed on.
    EXPECT_TRUE(is_valid_utf8(got));
  }
}

TEST(SafeFileName, FallbackTextIsCleanedToo) {
  EXPECT_EQ(safe_file_name("..", lookup({{"common.unnamedFile", "../x"}})), "_x");
  // This translation is empty once cleaned, so the built-in English text steps in, as it does for
  // an empty lookup.
  EXPECT_EQ(safe_file_name("..", lookup({{"common.unnamedFile", " . "}})), "Unnamed file");
  EXPECT_EQ(safe_file_name("..", TextLookup{}), "Unnamed file");
  // A key missing from the translations comes back as the key itself.
  EXPECT_EQ(safe_file_name("", lookup({})), "common.unnamedFile");
}

TEST(SafeFileName, CutsLongNamesOnCharacterBoundaries) {
  const std::string han = "字";  // three bytes
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string in, out;
  };
  // Names are cut to 200 bytes with the extension kept: 196 letters plus .txt. Of the three-byte
  // characters 65 fit, since 195 + 4 is 199 and one more would give 202. Blanks or a dot left at
  // the cut are stripped again, which is why the last case ends at 199.
  const Case cases[] = {
      {std::string(300, 'a') + ".txt", std::string(196, 'a') + ".txt"},
      {repeat(han, 100) + ".txt", repeat(han, 65) + ".txt"},
      {repeat("é", 300), repeat("é", 100)},
      {"a." + std::string(300, 'b'), "a." + std::string(198, 'b')},  // extension too long to keep
      {"a" + std::string(250, ' ') + "b", "a"},                      // no blank left at the cut
      {std::string(196, 'x') + ".txt", std::string(196, 'x') + ".txt"},
      {std::string(199, 'x') + ".." + std::string(50, 'y'), std::string(199, 'x')},
  };
  for (const Case& c : cases) {
    std::string got = safe_file_name(c.in, lookup());
    EXPECT_EQ(got, c.out) << "input of " << c.in.size() << " bytes";
    EXPECT_LE(got.size(), kMaxFileNameBytes);
    EXPECT_TRUE(is_valid_utf8(got));
  }
}

TEST(NumberedFileName, CountsBeforeTheExtension) {
  struct Case {
    std::string name;
    std::uint64_t n;
    std::string out, stem, extension;
  };
  // Only the last dot splits the name, so report.tar.gz is numbered before .gz. The number 0 means
  // no counter and returns the name unchanged.
  const Case cases[] = {
      {"a.txt", 0, "a.txt", "a", ".txt"},
      {"a.txt", 1, "a (1).txt", "a", ".txt"},
      {"a.txt", 12, "a (12).txt", "a", ".txt"},
      {"README", 1, "README (1)", "README", ""},
      {"report.tar.gz", 2, "report.tar (2).gz", "report.tar", ".gz"},
      {".bashrc", 1, ".bashrc (1)", ".bashrc", ""},  // a leading dot opens no extension
      {".config.json", 3, ".config (3).json", ".config", ".json"},
      {"trailing.", 1, "trailing (1).", "trailing", "."},
      {"报告.docx", 1, "报告 (1).docx", "报告", ".docx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbered_file_name(c.name, c.n), c.out) << c.name << " " << c.n;
    const FileNameParts parts = split_file_name(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension, c.extension) << c.name;
  }
}

TEST(UniqueFilePath, PicksTheFirstFreeName) {
  struct Case {
    std::vector<std::string> files, folders;
    std::string name, expect;
  };
  // Folders count as taken just like files. The comparison uses the cleaned name, so the last case
  // collides with a.txt although the name given has blanks and a dot around it.
  const Case cases[] = {
      {{"a.txt", "a (1).txt"}, {}, "a.txt", "a (2).txt"},
      {{"README"}, {}, "README", "README (1)"},
      {{}, {}, "x:y", "x_y"},
      {{"report.tar.gz"}, {}, "report.tar.gz", "report.tar (1).gz"},
      {{"report.tar.gz", "report.tar (1).gz"}, {}, "report.tar.gz", "report.tar (2).gz"},
      {{}, {"d"}, "d", "d (1)"},
      {{"未命名文件"}, {}, "...", "未命名文件 (1)"},
      {{"a.txt"}, {}, " a.txt. ", "a (1).txt"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so files from an earlier one cannot use up names.
    TempDir dir;
    for (const auto& f : c.files) corvane::testing::write_file(dir / f, "x");
    for (const auto& f : c.folders) fs::create_directory(dir / f);
    EXPECT_EQ(unique_file_path(dir.path(), c.name, lookup()), dir / c.expect) << "name: " << c.name;
  }
}

TEST(UniqueFilePath, DanglingLinkCountsAsTaken) {
  TempDir dir;
  // The target does not exist, so a check that follows links would call the name free, and a later
  // write would go through the link to another place.
  fs::create_symlink(dir / "elsewhere" / "target", dir / "link.txt");
  EXPECT_EQ(unique_file_path(dir.path(), "link.txt", lookup()), dir / "link (1).txt");
}

TEST(UniqueFilePath, CutNameLeavesRoomForCounterAndPartSuffix) {
  TempDir dir;
  std::string name = std::string(300, 'n') + ".bin";
  fs::path first = unique_file_path(dir.path(), name, lookup());
  // The first name must really exist on disk, or the second call would return it again.
  corvane::testing::write_file(first, "x");
  fs::path second = unique_file_path(dir.path(), name, lookup());
  // The cut name has 200 bytes, the counter adds four and .part another five, giving 209, below
  // the 255 bytes common Linux file systems allow for a name.
  EXPECT_EQ(second.filename().string(), std::string(196, 'n') + " (1).bin");
  fs::path partial = second;
  partial += ".part";
  corvane::testing::write_file(partial, "x");
  EXPECT_TRUE(fs::exists(partial));
}

TEST(CreateUniqueFile, ClaimsTheNameItReturns) {
  TempDir dir;
  corvane::testing::write_file(dir / "a.txt", "old");
  auto created = create_unique_file(dir.path(), "a.txt", lookup());
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->path, dir / "a (1).txt");
  ASSERT_TRUE(created->fd);
  // Written through the returned descriptor and read back by path further down, which shows that
  // both refer to the same new file.
  ASSERT_EQ(::write(created->fd.get(), "new", 3), 3);
  created->fd.reset();
  EXPECT_EQ(corvane::testing::read_file(dir / "a (1).txt"), "new");
  EXPECT_EQ(corvane::testing::read_file(dir / "a.txt"), "old");

  // The name is taken now, also for the look-only variant.
  EXPECT_EQ(unique_file_path(dir.path(), "a.txt", lookup()), dir / "a (2).txt");
}

TEST(CreateUniqueFile, SkipsFoldersAndLinks) {
  TempDir dir;
  fs::create_directory(dir / "n");
  // A dangling link: creating the file through it would make the target appear, which the last
  // check of this test rules out.
  fs::create_symlink(dir / "missing", dir / "n (1)");
  auto created = create_unique_file(dir.path(), "n", lookup());
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->path, dir / "n (2)");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(CreateUniqueFile, ConcurrentWritersNeverShareAName) {
  TempDir dir;
  constexpr int kThreads = 8, kEach = 25;
  std::mutex mutex;
  std::vector<fs::path> paths;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // Runs outside the lock on purpose, so the threads really compete for names. The mutex
        // guards only the shared vector.
        auto created = create_unique_file(dir.path(), "same.bin", lookup());
        ASSERT_TRUE(created) << created.error();
        std::lock_guard lock(mutex);
        paths.push_back(created->path);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<fs::path> distinct(paths.begin(), paths.end());
  // The set drops duplicates, so a name handed out twice would make it smaller than 8 * 25 = 200.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_TRUE(distinct.contains(dir / "same.bin"));
  // The first file has no counter, so 200 files without a gap end at number 199.
  EXPECT_TRUE(distinct.contains(dir / ("same (" + std::to_string(kThreads * kEach - 1) + ").bin")));
}

TEST(CreateUniqueFile, MissingFolderIsAnError) {
  TempDir dir;
  auto created = create_unique_file(dir / "nope", "a.txt", lookup());
  ASSERT_FALSE(created);
  // The message has to mention the file that could not be created.
  EXPECT_NE(created.error().find("a.txt"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "nope"));
}

TEST(PeerFolderName, BuildsNameAndCode) {
  struct Case {
    std::string name, id, folder;
  };
  // The code is the last six ASCII letters or digits of the id, with everything else dropped
  // first: 12345678 gives 345678, and a-b-c gives abc. Case is kept. An id without any such
  // character adds neither code nor hyphen, as with Desk.
  const Case cases[] = {
      {"Laptop", "5b0e7c52-1b7e-4e3d-9a51-4c1d9bd1e07b", "Laptop-d1e07b"},
      {"", "ab", "未知设备-ab"},
      {" .. ", "ab", "未知设备-ab"},
      {"Desk", "---", "Desk"},
      {"..", "", "未知设备"},
      {" a:b. ", "12345678", "a_b-345678"},
      {"x", "a-b-c", "x-abc"},
      {"x/..", "a\u00e9\u00e9b", "x_-ab"},
      {"tab\tin", "AB", "tab_in-AB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(peer_folder_name("/recv", c.name, c.id, lookup()), fs::path("/recv") / c.folder)
        << "name: " << c.name << ", id: " << c.id;
  }
}

TEST(FindPeerFolder, MatchesFoldersBySuffix) {
  TempDir dir;
  // Has the right suffix but is a plain file, so it must be passed over in favour of the folder
  // below.
  corvane::testing::write_file(dir / "Laptop-d1e07b", "plain file");
  fs::create_directory(dir / "old name-d1e07b");
  // Differs from the other folder's code only in case, which shows that the suffix is compared
  // exactly.
  fs::create_directory(dir / "Other-D1E07B");
  EXPECT_EQ(find_peer_folder(dir.path(), "5b0e7c52-4c1d9bd1e07b"), dir / "old name-d1e07b");
  EXPECT_EQ(find_peer_folder(dir.path(), "x-4C1D9BD1E07B"), dir / "Other-D1E07B");
  EXPECT_EQ(find_peer_folder(dir.path(), "ffffff"), std::nullopt);
}

TEST(FindPeerFolder, FindsNothingWithoutCodeFolderOrListing) {
  TempDir dir;
  fs::create_directory(dir / "Desk");
  // Would match a bare hyphen if an id without a code were searched for all the same.
  fs::create_directory(dir / "Desk-");
  EXPECT_EQ(find_peer_folder(dir.path(), "---"), std::nullopt);
  EXPECT_EQ(find_peer_folder(dir.path(), ""), std::nullopt);
  // A folder that cannot be listed gives the same empty answer as one without a match, not an
  // exception.
  EXPECT_EQ(find_peer_folder(dir / "missing", "abcdef"), std::nullopt);

  // A link to a folder is not the device's folder.
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "L-abcdef");
  EXPECT_EQ(find_peer_folder(dir.path(), "abcdef"), std::nullopt);
}

TEST(FindPeerFolder, ReadsNonUtf8NamesLossily) {
  TempDir dir;
  // The name holds a byte that is not valid UTF-8. The literal is split because the d after it
  // would otherwise count as a further hex digit.
  fs::create_directory(dir /
                       "ol\xff"
                       "d-abcdef");
  // The returned path keeps the raw byte. With a replacement character in its place it would no
  // longer name the folder on disk.
  EXPECT_EQ(find_peer_folder(dir.path(), "abcdef"), dir /
                                                        "ol\xff"
                                                        "d-abcdef");
}

TEST(StripVerbatimPrefix, RemovesOnlyThePrefix) {
  struct Case {
    std::string in, out;
  };
  // The prefix counts only when complete with its closing backslash: alone it leaves an empty
  // path, and without that backslash the text stays as it is. A network path starts with two
  // backslashes as well but is not changed.
  const Case cases[] = {
      {R"(\\?\C:\Users\x)", R"(C:\Users\x)"},
      {R"(C:\x)", R"(C:\x)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(\\?\)", ""},
      {R"(\\?)", R"(\\?)"},
      {"/home/x", "/home/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_verbatim_prefix(c.in), fs::path(c.out)) << c.in;
}

}  // namespace
}  // namespace corvane::util
