/*
 * Tests the backup zip format from both sides: archives made by the real writer must read back
 * unchanged, and archives built by hand with one defect must be refused with the right message.
 * Most of the reading goes through read_all, which opens an archive, streams its entries into a
 * map and reduces the outcome to an error text or the full contents. The hand-made archives start
 * from a matching list of entries and manifest, which a case then alters before or after the zip
 * is written. Expected errors are compared as translated text, so each of those tests loads the
 * translations first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "backup_fixture.hpp"
#include "core/backup/archive_reader.hpp"
#include "core/backup/archive_writer.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using backup::ArchiveLimits;
using backup::ArchiveReader;
using testing::TempDir;
using testing::ZipEntry;

// The outcome of one complete read: either an error with no entries, or every entry's bytes by
// name.
struct Read {
  std::string error;  // empty: read whole
  std::map<std::string, std::string> entries;
};

// Failures of the open and of the read end up in the same error field, so a caller does not see
// which of the two steps refused the archive.
Read read_all(const fs::path& path, const std::optional<std::string>& password, const ArchiveLimits& limits = {}) {
  Read out;
  auto reader = ArchiveReader::open(path, limits);
  if (!reader) {
    out.error = reader.error();
    return out;
  }
  std::string current;
  backup::EntrySink sink{[&](const Entry& e) -> std::expected<void, std::string> {
                           current = e.path;
                           // Indexing creates the entry at once, so a file without any bytes still
                           // appears in the map.
                           out.entries[current];
                           return {};
                         },
                         [&](std::string_view piece) -> std::expected<void, std::string> {
                           // Pieces carry no name. They belong to the entry announced last, which
                           // is why the first callback records it in current.
                           out.entries[current] += piece;
                           return {};
                         },
                         {}};
  if (auto r = reader->read_entries(password, sink); !r) {
    out.error = r.error();
    // Whatever the sink received before the failure is dropped, so a partial read cannot pass for
    // a result.
    out.entries.clear();
  }
  return out;
}

TEST(BackupArchive, WrittenArchiveReadsBackEntryForEntry) {
  TempDir dir;
  testing::load_translations(dir);
  // The size is 307207 bytes, an odd number, so splitting it into pieces of any even size leaves a
  // short last one.
  const std::string big(300 * 1024 + 7, 'x');  // several pieces
  testing::put_bytes(dir / "in" / "history.json", "[]");
  testing::put_bytes(dir / "recv" / "a.txt", "alpha");
  testing::put_bytes(dir / "recv" / "sub" / "big.bin", big);
  // Neither this staging folder nor the symbolic link below may be archived, which is why only two
  // files are counted further down.
  testing::put_bytes(dir / "recv" / ".corvane-import-x" / "0", "staged, never archived");
  fs::create_symlink(dir / "in" / "history.json", dir / "recv" / "link");

  backup::ArchiveContent content;
  content.device = {"dev-1", "Ann"};
  content.local_storage = {{"corvane.theme", "dark"}};
  content.stats.messages = 3;
  // A source either points to a file on disk, as here, or carries its bytes inline, as the next
  // one does.
  content.sources.push_back({"data/history.json", dir / "in" / "history.json", std::nullopt, true});
  content.sources.push_back({"data/localstorage.json", {}, std::string(R"({"a":"b"})"), true});
  Stats counted;
  backup::add_received_files(dir / "recv", content.sources, counted);
  EXPECT_EQ(counted.files, 2u);

  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  auto written = backup::write_archive(dir / "out.zip", content,
                                       [&](std::uint64_t d, std::uint64_t t) { progress.emplace_back(d, t); });
  ASSERT_TRUE(written) << written.error();
  ASSERT_FALSE(progress.empty());
  // Progress is reported as bytes or units done and their total, and the last report must have
  // reached the total.
  EXPECT_EQ(progress.back().first, progress.back().second);

  Read got = read_all(dir / "out.zip", std::nullopt);
  ASSERT_EQ(got.error, "");
  const std::map<std::string, std::string> expected = {{"data/history.json", "[]"},
                                                       {"data/localstorage.json", R"({"a":"b"})"},
                                                       {"files/a.txt", "alpha"},
                                                       {"files/sub/big.bin", big}};
  EXPECT_EQ(got.entries, expected);

  auto reader = ArchiveReader::open(dir / "out.zip");
  ASSERT_TRUE(reader);
  const Manifest& m = reader->manifest();
  EXPECT_EQ(m, written->manifest);
  EXPECT_EQ(m.device, (DeviceInfo{"dev-1", "Ann"}));
  EXPECT_EQ(m.local_storage, content.local_storage);
  // The message count is the caller's figure, taken over although history.json is an empty list.
  // The file figures were never set in content.stats, so the writer derives them from the sources:
  // two received files of 5 + 307207 bytes, with the data/ entries left out.
  EXPECT_EQ(m.stats, (Stats{3, 0, 0, 2, 5 + big.size()}));
  EXPECT_FALSE(reader->encrypted());
  EXPECT_EQ(written->bytes, fs::file_size(dir / "out.zip"));
}

// Hostile or damaged archives: each is refused with its own text, at the
// open (what a preview sees) or before the first byte leaves the reader.
TEST(BackupArchive, HostileArchivesAreRefused) {
  TempDir dir;
  testing::load_translations(dir);
  using Spoil = std::function<void(std::vector<ZipEntry>&, Manifest&)>;
  // A case can act at three points: spoil changes the entries or the manifest before the zip is
  // written, patch changes the bytes of the finished zip, and password and limits change how it is
  // read.
  struct Case {
    const char* name;
    Spoil spoil;
    // Needed for what the zip library will not write itself. It takes names as C strings, so a NUL
    // has to be put in afterwards over a placeholder letter. The replacement has the same length,
    // which keeps the offsets inside the zip valid.
    std::function<void(const fs::path&)> patch;  // on the written file
    std::optional<std::string> password;
    // The two entries hold 12 and 11 bytes, so a total cap of 8 bytes, a store cap of 1 byte and a
    // cap of 1 entry are each exceeded.
    ArchiveLimits limits;
    const char* error;  // empty: reads whole
  };
  const std::string secret = "s3cret";
  // Protects the listed entries and sets the manifest's flag to match. The manifest entry itself
  // is added by write_zip without a password and stays readable.
  auto encrypt = [&](std::vector<ZipEntry>& e, Manifest& m) {
    for (auto& z : e) z.password = secret;
    m.encrypted = true;
  };
  // Index 0 is data/notes.json and index 1 is files/a.txt, in the entries and in the manifest
  // alike. The flipped-byte case stores its entry uncompressed, because the payload could not be
  // found by its text in deflated data.
  const std::vector<Case> cases = {
      {"an intact archive", {}, {}, std::nullopt, {}, ""},
      {"a name climbing out",
       [](auto& e, auto&) { e[1].name = "../x"; },
       {},
       std::nullopt,
       {},
       "backend.backup.badArchive"},
      {"a climb inside the name",
       [](auto& e, auto&) { e[1].name = "files/a/../../x"; },
       {},
       std::nullopt,
       {},
       "backend.backup.badArchive"},
      {"an absolute name",
       [](auto& e, auto&) { e[1].name = "/etc/x"; },
       {},
       std::nullopt,
       {},
       "backend.backup.badArchive"},
      {"a backslash name",
       [](auto& e, auto&) { e[1].name = "files\\..\\x"; },
       {},
       std::nullopt,
       {},
       "backend.backup.badArchive"},
      {"a link", [](auto& e, auto&) { e[1].link = true; }, {}, std::nullopt, {}, "backend.backup.badArchive"},
      {"a NUL in a name",
       [](auto& e, auto&) { e[1].name = "files/aQQb"; },
       [](const fs::path& p) { testing::patch_file(p, "files/aQQb", std::string("files/a\0Qb", 10)); },
       std::nullopt,
       {},
       "backend.backup.badArchive"},
      {"an entry the manifest does not list",
       [](auto& e, auto&) {
         // Only the zip gets this entry, since the manifest was built before spoil ran.
         e.push_back({"files/extra", "x"});
       },
       {},
       std::nullopt,
       {},
       "backend.backup.badArchive"},
      {"a listed entry that is missing",
       [](auto& e, auto&) { e.pop_back(); },
       {},
       std::nullopt,
       {},
       "backend.backup.badArchive"},
      {"a flipped byte",
       [](auto& e, auto&) { e[1].stored = true; },
       [](const fs::path& p) { testing::patch_file(p, "PAYLOAD-ONE", "PAYLOAD-0NE"); },
       std::nullopt,
       {},
       "backend.backup.hashMismatch"},
      {"a digest that does not match",
       [](auto&, auto& m) { m.entries[0].sha256 = std::string(64, '0'); },
       {},
       std::nullopt,
       {},
       "backend.backup.hashMismatch"},
      {"an entry larger than its manifest size",
       [](auto&, auto& m) { m.entries[1].size -= 1; },
       {},
       std::nullopt,
       {},
       "backend.backup.hashMismatch"},
      {"manifest format 2",
       [](auto&, auto& m) { m.format_version = 2; },
       {},
       std::nullopt,
       {},
       "backend.backup.formatUnsupported"},
      {"more bytes than the cap", {}, {}, std::nullopt, ArchiveLimits{.max_total_bytes = 8}, "backend.backup.tooLarge"},
      {"a store over its cap", {}, {}, std::nullopt, ArchiveLimits{.max_store_bytes = 1}, "backend.backup.tooLarge"},
      {"more entries than the cap", {}, {}, std::nullopt, ArchiveLimits{.max_entries = 1}, "backend.backup.tooLarge"},
      {"encrypted, no password", encrypt, {}, std::nullopt, {}, "backend.backup.passwordRequired"},
      {"encrypted, a wrong password", encrypt, {}, std::string("wrong"), {}, "backend.backup.badPassword"},
      {"encrypted, the right password", encrypt, {}, secret, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZipEntry> entries = {{"data/notes.json", R"([{"id":"n"}])"}, {"files/a.txt", "PAYLOAD-ONE"}};
    Manifest m = testing::manifest_listing(entries);
    // The manifest already holds names, sizes and digests of the intact entries here, so a change
    // to one side alone makes the two disagree.
    if (c.spoil) c.spoil(entries, m);
    const fs::path path = dir / (std::string(c.name) + ".zip");
    testing::write_zip(path, entries, manifest_to_json(m));
    // This must follow write_zip, because it edits the file on disk.
    if (c.patch) c.patch(path);
    Read got = read_all(path, c.password, c.limits);
    // An empty key means success and is compared with an empty error, without going through the
    // translation.
    EXPECT_EQ(got.error, *c.error ? testing::text_of(c.error) : "");
    if (!*c.error) {
      EXPECT_EQ(got.entries["files/a.txt"], "PAYLOAD-ONE");
      EXPECT_EQ(got.entries["data/notes.json"], R"([{"id":"n"}])");
    }
  }
}

// What a preview needs comes from the manifest alone; a protected archive
// shows as encrypted before any password is given.
TEST(BackupArchive, PreviewComesFromTheManifest) {
  TempDir dir;
  testing::load_translations(dir);
  // The archive must show as encrypted when either sign is present: a protected entry under a
  // manifest that denies it, or a manifest flag over unprotected entries.
  struct Case {
    const char* name;
    bool manifest_says;
    std::string password;
    bool encrypted;
  };
  for (const Case& c : std::vector<Case>{{"plain", false, "", false},
                                         {"entries protected", false, "pw", true},
                                         {"manifest says so", true, "", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<ZipEntry> entries = {{"files/a.txt", "abc", false, c.password}};
    Manifest m = testing::manifest_listing(entries);
    m.encrypted = c.manifest_says;
    m.exported_at = 1234;
    m.local_storage = {{"corvane.a", "1"}, {"corvane.b", "2"}};
    // These figures are set by hand and do not fit the zip, which holds a single three-byte file
    // and no messages or notes. A preview that repeats them must have taken them from the
    // manifest.
    m.stats = {5, 2, 1, 1, 3};
    // The same path serves all three cases, as write_zip truncates an existing archive.
    testing::write_zip(dir / "p.zip", entries, manifest_to_json(m));
    auto reader = ArchiveReader::open(dir / "p.zip");
    ASSERT_TRUE(reader) << reader.error();
    ImportPreview p = backup::preview_of(*reader);
    EXPECT_EQ(p, (ImportPreview{1, "test", "linux", 1234, "dev-1", "Ann", "", c.encrypted, 5, 2, 1, 3, 2}));
  }
}

TEST(BackupArchive, ANonArchiveOrAMissingManifestIsDamaged) {
  TempDir dir;
  testing::load_translations(dir);
  testing::put_bytes(dir / "text.zip", "not a zip at all");
  int err = 0;
  // Builds a valid zip that has no manifest, which write_zip cannot do because it adds one each
  // time. The buffer is read only when the zip is closed, so it must live until then; a string
  // literal does.
  zip_t* z = zip_open((dir / "bare.zip").c_str(), ZIP_CREATE, &err);
  zip_file_add(z, "data/notes.json", zip_source_buffer(z, "[]", 2, 0), 0);
  zip_close(z);
  testing::write_zip(dir / "garbled.zip", {}, "{not json");
  // The four names stand for bytes that are no zip, a zip without a manifest, a manifest that is
  // no JSON, and a file that was never created. All must give the same message.
  for (const char* name : {"text.zip", "bare.zip", "garbled.zip", "absent.zip"}) {
    SCOPED_TRACE(name);
    auto reader = ArchiveReader::open(dir / name);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), testing::text_of("backend.backup.badArchive"));
  }
}

TEST(BackupArchive, EntryNames) {
  // A name is judged by its parts between slashes: an empty part, a single dot or two dots make it
  // unsafe. So a/ fails for its empty last part, while files/..x passes because its part merely
  // begins with dots. The explicit length 3 keeps the NUL inside the string.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"data/history.json", true},
      {"files/a b/c.txt", true},
      {"files/..x", true},
      {"", false},
      {"../x", false},
      {"a/../b", false},
      {"/abs", false},
      {"a//b", false},
      {"a/./b", false},
      {"a/", false},
      {"C:x", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(backup::safe_entry_name(name), safe) << name;
}

}  // namespace
}  // namespace corvane
