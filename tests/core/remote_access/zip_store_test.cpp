/*
 * Tests a ZIP writer that stores its entries uncompressed. An entry goes through begin_entry with
 * its announced size, any number of write calls and end_entry, and finish adds the central
 * directory after the last one; write_zip_archive does all this for a list of files. The tests
 * read the finished bytes back at fixed offsets, with zlib as an independent source for the
 * checksums, and check that limits and broken sources end in the right translated error.
 */
#include "core/remote_access/zip_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/i18n/translations.hpp"
#include "common/util/files.hpp"
#include "support/temp_dir.hpp"

namespace corvane::remote_access {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Reads the low byte first in the file by starting from the highest: the bytes 50 4B 03 04 give
// 0x04034B50. The cast is needed because char may be signed, and a byte of 0x80 or more would
// otherwise fill the upper bits with ones.
std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

void write_file(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

std::string read_file(const fs::path& p) { return util::read_whole_file(p).value(); }

// O_TRUNC lets a test use the same path again in a loop without bytes left from the round before.
ZipStoreWriter writer_at(const fs::path& p) {
  return ZipStoreWriter(util::UniqueFd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)));
}

// Backslashes become slashes, and empty, "." and ".." parts are dropped, along with a leading
// slash, so the name stays relative. If no part is left, the entry is called "file".
TEST(ZipEntryName, CleansTheRawName) {
  const struct {
    const char* raw;
    const char* name;
  } cases[] = {
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"../x", "x"},
      {"./", "file"},
      {"", "file"},
      {"a//b/./c", "a/b/c"},
      {"/abs/p", "abs/p"},
      {"名字/é.txt", "名字/é.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(zip_entry_name(c.raw), c.name) << c.raw;
}

// The number goes before the dot of the whole stored name, so in "notes.d/README" it lands in the
// folder part. A name without a dot, or with only a leading one, gets it at the end. In the fifth
// row "a (2).txt" is already taken, so the repeat moves on to 3. Names are cleaned before they are
// compared, which makes "x\\y.txt" and "x/y.txt" the same.
TEST(ZipStoreWriter, NumbersRepeatedNames) {
  const struct {
    std::vector<std::string> added;
    std::vector<std::string> stored;
  } cases[] = {
      {{"docs/a.txt", "docs/a.txt", "docs/a.txt"}, {"docs/a.txt", "docs/a (2).txt", "docs/a (3).txt"}},
      {{".gitignore", ".gitignore"}, {".gitignore", ".gitignore (2)"}},
      {{"docs/Makefile", "docs/Makefile"}, {"docs/Makefile", "docs/Makefile (2)"}},
      {{"notes.d/README", "notes.d/README"}, {"notes.d/README", "notes (2).d/README"}},
      // The second name is taken by a real entry before the repeat comes.
      {{"a.txt", "a (2).txt", "a.txt"}, {"a.txt", "a (2).txt", "a (3).txt"}},
      {{"x\\y.txt", "x/y.txt"}, {"x/y.txt", "x/y (2).txt"}},
  };
  TempDir dir("zip");
  for (const auto& c : cases) {
    auto w = writer_at(dir.path / "a.zip");
    for (const auto& n : c.added) {
      ASSERT_TRUE(w.begin_entry(n, 0));
      ASSERT_TRUE(w.end_entry());
    }
    std::vector<std::string> stored;
    // The entries are read before finish, as the names are settled when each entry begins.
    for (const auto& e : w.entries()) stored.push_back(e.name);
    EXPECT_EQ(stored, c.stored);
    ASSERT_TRUE(w.finish());
  }
}

// The whole layout of a two-entry archive, field by field.
TEST(ZipStoreWriter, WritesTheClassicStoredLayout) {
  TempDir dir("zip");
  const std::string hello = "hello, world\n";
  write_file(dir.path / "h.txt", hello);
  write_file(dir.path / "empty", "");
  // The source is made 400 days old so that a date taken from it would show; the headers below
  // must hold a fixed date instead.
  fs::last_write_time(dir.path / "h.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  const auto archive = dir.path / "out.zip";
  ASSERT_TRUE(write_zip_archive(archive, {{"d/h.txt", dir.path / "h.txt"}, {"空.bin", dir.path / "empty"}}));

  const std::string b = read_file(archive);
  const std::string n1 = "d/h.txt", n2 = "空.bin";
  const auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(hello.data()), hello.size()));
  // A local header has 30 fixed bytes, a central one 46 and the end record 22. Both names take 7
  // bytes, as the Chinese character is 3 bytes in UTF-8, and the text takes 13. So the second
  // entry starts at 30 + 7 + 13 = 50, the directory at 50 + 37 = 87 and the end record at 87 + 2 *
  // 53 = 193, for 215 bytes in all.
  const std::size_t second = 30 + n1.size() + hello.size();
  const std::size_t central = second + 30 + n2.size();
  const std::size_t end = central + 46 + n1.size() + 46 + n2.size();
  ASSERT_EQ(b.size(), end + 22);

  const struct {
    std::size_t at;
    std::uint32_t crc, size;
    const std::string* name;
  } locals[] = {{0, crc, static_cast<std::uint32_t>(hello.size()), &n1}, {second, 0, 0, &n2}};
  for (const auto& l : locals) {
    EXPECT_EQ(le32(b, l.at), 0x04034B50u);
    EXPECT_EQ(le16(b, l.at + 4), 20);
    // Bit 11 marks the names as UTF-8. Bit 3 is clear, so the checksum and sizes must stand in
    // this header and not in a record after the data.
    EXPECT_EQ(le16(b, l.at + 6), 0x0800);
    EXPECT_EQ(le16(b, l.at + 8), 0);
    EXPECT_EQ(le16(b, l.at + 10), 0);
    // A DOS date packs years since 1980, month and day as 7, 4 and 5 bits: 0x0021 is month 1, day
    // 1 of 1980.
    EXPECT_EQ(le16(b, l.at + 12), 0x0021);
    EXPECT_EQ(le32(b, l.at + 14), l.crc);
    // Stored data is not compressed, so the compressed and the plain size are the same number.
    EXPECT_EQ(le32(b, l.at + 18), l.size);
    EXPECT_EQ(le32(b, l.at + 22), l.size);
    EXPECT_EQ(le16(b, l.at + 26), l.name->size());
    EXPECT_EQ(le16(b, l.at + 28), 0);
    EXPECT_EQ(b.substr(l.at + 30, l.name->size()), *l.name);
  }
  EXPECT_EQ(b.substr(30 + n1.size(), hello.size()), hello);

  const struct {
    std::size_t at;
    std::uint32_t crc, size, offset;
    const std::string* name;
  } centrals[] = {{central, crc, static_cast<std::uint32_t>(hello.size()), 0, &n1},
                  {central + 46 + n1.size(), 0, 0, static_cast<std::uint32_t>(second), &n2}};
  for (const auto& c : centrals) {
    EXPECT_EQ(le32(b, c.at), 0x02014B50u);
    EXPECT_EQ(le16(b, c.at + 4), 20);
    EXPECT_EQ(le16(b, c.at + 6), 20);
    EXPECT_EQ(le16(b, c.at + 8), 0x0800);
    EXPECT_EQ(le16(b, c.at + 10), 0);
    EXPECT_EQ(le16(b, c.at + 12), 0);
    EXPECT_EQ(le16(b, c.at + 14), 0x0021);
    EXPECT_EQ(le32(b, c.at + 16), c.crc);
    EXPECT_EQ(le32(b, c.at + 20), c.size);
    EXPECT_EQ(le32(b, c.at + 24), c.size);
    EXPECT_EQ(le16(b, c.at + 28), c.name->size());
    // Six 16-bit fields from 30 to 40: the extra and comment lengths, the disk number and the
    // attributes, all zero here.
    for (std::size_t f = 30; f < 42; f += 2) EXPECT_EQ(le16(b, c.at + f), 0) << f;
    // Points back to the entry's local header, 0 for the first and 50 for the second. Readers find
    // the data through this value.
    EXPECT_EQ(le32(b, c.at + 42), c.offset);
    EXPECT_EQ(b.substr(c.at + 46, c.name->size()), *c.name);
  }

  EXPECT_EQ(le32(b, end), 0x06054B50u);
  EXPECT_EQ(le16(b, end + 4), 0);
  EXPECT_EQ(le16(b, end + 6), 0);
  EXPECT_EQ(le16(b, end + 8), 2);
  EXPECT_EQ(le16(b, end + 10), 2);
  // The directory's length and its start: 193 - 87 = 106 bytes, beginning at 87.
  EXPECT_EQ(le32(b, end + 12), end - central);
  EXPECT_EQ(le32(b, end + 16), central);
  EXPECT_EQ(le16(b, end + 20), 0);
}

// A streamed entry must get exactly its announced bytes: a cut or grown
// source never leaves an entry whose header disagrees with its data.
TEST(ZipStoreWriter, RefusesAnEntryWhoseLengthDisagrees) {
  TempDir dir("zip");
  // The two errors show at different moments. Too many bytes are refused by write itself, since 5
  // exceeds the announced 3, while too few can only be noticed by end_entry.
  const struct {
    const char* what;
    std::uint64_t announced;
    std::string data;
    bool write_ok, end_ok;
  } cases[] = {
      {"cut", 10, "12345", true, false},
      {"grown", 3, "12345", false, false},
      {"exact", 5, "12345", true, true},
  };
  for (const auto& c : cases) {
    auto w = writer_at(dir.path / "a.zip");
    ASSERT_TRUE(w.begin_entry("f", c.announced)) << c.what;
    EXPECT_EQ(w.write(c.data).has_value(), c.write_ok) << c.what;
    EXPECT_EQ(w.end_entry().has_value(), c.end_ok) << c.what;
  }
}

TEST(ZipStoreWriter, CrcIsSummedOverThePiecesAsWritten) {
  TempDir dir("zip");
  const auto archive = dir.path / "a.zip";
  // The size is no multiple of kZipPiece, so the last stretch is a partial one.
  std::string data(3 * kZipPiece + 17, '\0');
  // The values repeat after 251 bytes. 1000 is no multiple of 251, so neighbouring pieces differ
  // and a lost or swapped one would change the checksum.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
  auto w = writer_at(archive);
  ASSERT_TRUE(w.begin_entry("f", data.size()));
  // substr cuts the last piece to what is left.
  for (std::size_t at = 0; at < data.size(); at += 1000) {
    ASSERT_TRUE(w.write(std::string_view(data).substr(at, 1000)));
  }
  ASSERT_TRUE(w.end_entry());
  ASSERT_TRUE(w.finish());
  const auto expected =
      static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  const std::string b = read_file(archive);
  // This field lies before the data, yet its value is known only when the last piece has been
  // written.
  EXPECT_EQ(le32(b, 14), expected);
  // The central header follows 30 header bytes, the one-byte name "f" and the data, and keeps its
  // checksum at offset 16. Both copies must agree.
  EXPECT_EQ(le32(b, 30 + 1 + data.size() + 16), expected);
}

TEST(ZipStoreWriter, SizeLimits) {
  TempDir dir("zip");
  auto w = writer_at(dir.path / "a.zip");
  // Only the size is announced and no data follows, so the largest allowed entry can be tested
  // without writing gigabytes.
  EXPECT_TRUE(w.begin_entry("max", kZipMaxSize));
  auto over = w.begin_entry("over", kZipMaxSize + 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), i18n::translate("backend.zip.zipFileTooLarge"));
  // One byte more than the longest allowed name is refused, even with no data.
  EXPECT_FALSE(w.begin_entry(std::string(kZipMaxNameBytes + 1, 'n'), 0));
}

// A sparse 4 GiB file is refused from its metadata, before any byte is read.
TEST(ZipStoreWriter, RefusesASourceOfFourGiBBeforeReadingIt) {
  TempDir dir("zip");
  const auto big = dir.path / "big";
  {
    // The inner block closes the descriptor before the file is used as a source. ftruncate sets
    // the length without writing data, so the test stays quick.
    util::UniqueFd fd(::open(big.c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(kZipMaxSize + 1)), 0);
  }
  const auto archive = dir.path / "a.zip";
  auto result = write_zip_archive(archive, {{"big", big}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), i18n::translate("backend.zip.zipFileTooLarge"));
  // The archive has been created by then, but not even a local header was written to it.
  EXPECT_EQ(fs::file_size(archive), 0u);
}

TEST(ZipStoreWriter, EntryCountLimitIsCheckedAfterTheData) {
  TempDir dir("zip");
  // Runs once at the limit and once just past it. Every entry is accepted in both rounds, and only
  // finish reports that there are too many.
  for (const std::uint64_t count : {kZipMaxEntries, kZipMaxEntries + 1}) {
    const auto archive = dir.path / "many.zip";
    auto w = writer_at(archive);
    for (std::uint64_t i = 0; i < count; ++i) {
      // The numbers make every name different, so no entry has to be renamed, and empty entries
      // keep the large count cheap.
      ASSERT_TRUE(w.begin_entry(std::to_string(i), 0));
      ASSERT_TRUE(w.end_entry());
    }
    const auto done = w.finish();
    EXPECT_EQ(done.has_value(), count <= kZipMaxEntries) << count;
    if (!done) {
      EXPECT_EQ(done.error(), i18n::translate("backend.zip.zipTooLarge"));
    }
  }
}

// A missing source and an archive that cannot be created give different texts, both with the
// system's own reason filled in. The second call has no sources, so its error can only come from
// creating the file in a folder that does not exist.
TEST(ZipStoreWriter, ReportsUnreadableSources) {
  TempDir dir("zip");
  auto result = write_zip_archive(dir.path / "a.zip", {{"x", dir.path / "missing"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            i18n::translate_with_params("backend.zip.readZipSourceFailed", {{"err", std::strerror(ENOENT)}}));
  auto uncreatable = write_zip_archive(dir.path / "no" / "a.zip", {});
  ASSERT_FALSE(uncreatable);
  EXPECT_EQ(uncreatable.error(),
            i18n::translate_with_params("backend.zip.createZipFailed", {{"err", std::strerror(ENOENT)}}));
}

}  // namespace
}  // namespace corvane::remote_access
