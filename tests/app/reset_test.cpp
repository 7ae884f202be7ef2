/*
 * Checks that a reset saves the history, writes a backup, removes the stores and asks for a
 * restart, and that a failed backup leaves the stores in place. ResetFixture fills the data
 * folder, the tests call reset_app on it, and the outcome is read from the disk and from the zip
 * archive itself. One test covers finish_pending_reset, which clears what a late save brought
 * back, and the last calls write_backup_archive on its own.
 */
#include "commands/app/reset.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <set>

#include "app/support/app_fixture.hpp"
#include "common/i18n/init.hpp"
#include "core/backup/safety_backup.hpp"
#include "core/state/app_state.hpp"
#include "records/backup.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Maps entry names to their unpacked bytes. An archive that cannot be opened gives an empty map,
// so the checks on its entries fail with a message instead of the helper stopping the test.
std::map<std::string, std::string> zip_entries(const fs::path& archive) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(st.size, '\0');
    zip_file_t* file = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, bytes.data(), st.size);
    zip_fclose(file);
    out[st.name] = bytes;
  }
  zip_close(z);
  return out;
}

// The error code turns a missing backups folder into an empty list instead of an exception. Files
// are not filtered by name, so a leftover partial archive is counted as well.
std::vector<fs::path> backups_in(const fs::path& data) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "backups", ec)) out.push_back(e.path());
  return out;
}

struct ResetFixture : testing::StateFixture {
  ResetFixture() {
    // Refusals carry translated texts, the extra rows among them; this case
    // may be the only one its process runs.
    (void)i18n::init_translation_db(dir.path() / "translations");
    write_file(data / "config.json", R"({"selfId":"self-1","nickname":"Ann"})");
    write_file(data / "trust.json", R"([{"id":"t","nickname":"T","level":2,"since":1}])");
    write_file(data / "pending_trust_revocations.json", R"(["x"])");
    write_file(data / "share" / "copy.bin", "shared");
    write_file(data / "long-text" / "t.txt", "long");
    write_file(data / "uploads" / "s.json", "{}");
    write_file(data / "i18n" / "messages.db", "db");
    ChatMessage m;
    m.id = "m1";
    m.peer_id = "p";
    m.direction = "in";
    m.kind = "text";
    m.status = MessageStatus::Done;
    m.ts = 1;
    // The message is only in memory here, with no history.json written by the fixture. Finding m1
    // in the archive later shows that the reset saves the history before it packs the stores.
    state->history->upsert_history_message(m);
  }
};

TEST(Reset, BacksUpThenRemovesTheStoresAndRestarts) {
  ResetFixture f;
  // A link in place of a folder is removed, not followed.
  write_file(f.dir.path() / "outside" / "keep.txt", "keep");
  // The fixture has made long-text as a real folder, and a link cannot be created under a name
  // that is taken.
  fs::remove_all(f.data / "long-text");
  fs::create_directory_symlink(f.dir.path() / "outside", f.data / "long-text");
  const std::string trust = read_file(f.data / "trust.json");

  auto answer = reset_app(*f.state, f.app);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(f.app.restarts, 1);

  // symlink_status looks at the link itself, where a plain exists would follow it to its target.
  // The fixture never wrote notes.json, so a store that was absent from the start must not make
  // the reset fail.
  for (const char* gone : {"config.json", "history.json", "trust.json", "notes.json", "share", "long-text"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.data / gone))) << gone;
  for (const char* kept : {"pending_trust_revocations.json", "uploads/s.json", "i18n/messages.db"})
    EXPECT_TRUE(fs::exists(f.data / kept)) << kept;
  EXPECT_EQ(read_file(f.dir.path() / "outside" / "keep.txt"), "keep");
  EXPECT_TRUE(fs::is_directory(f.receive));

  auto backups = backups_in(f.data);
  ASSERT_EQ(backups.size(), 1u);
  const std::string name = backups[0].filename().string();
  EXPECT_TRUE(name.starts_with("backup-") && name.ends_with(".zip")) << name;

  // The backup holds the stores as they were, the history just written.
  auto entries = zip_entries(backups[0]);
  ASSERT_TRUE(entries.contains("manifest.json"));
  EXPECT_EQ(entries["data/trust.json"], trust);
  EXPECT_NE(entries["data/history.json"].find("\"m1\""), std::string::npos);
  EXPECT_FALSE(entries.contains("data/notes.json"));  // there was none
  EXPECT_FALSE(entries.contains("data/localstorage.json"));
  auto manifest = read_manifest(entries["manifest.json"]);
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->format_version, 1u);
  EXPECT_EQ(manifest->device.id, "self-1");
  EXPECT_EQ(manifest->stats.messages, 1u);
  EXPECT_EQ(manifest->stats.trusted, 1u);
  // The manifest lists the other entries but not itself, hence one fewer than the archive holds.
  EXPECT_EQ(manifest->entries.size(), entries.size() - 1);
  for (const Entry& e : manifest->entries) {
    ASSERT_TRUE(entries.contains(e.path)) << e.path;
    EXPECT_EQ(e.size, entries[e.path].size());
  }
}

TEST(Reset, NothingIsRemovedWithoutABackup) {
  ResetFixture f;
  write_file(f.data / "backups", "a file where the folder should be");
  auto answer = reset_app(*f.state, f.app);
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("backups"), std::string::npos) << answer.error();
  EXPECT_EQ(f.app.restarts, 0);
  // history.json is among the kept files though the fixture never wrote it: the save comes before
  // the backup is tried, and its file stays when the backup fails.
  for (const char* kept : {"config.json", "history.json", "trust.json", "share/copy.bin", "long-text/t.txt"})
    EXPECT_TRUE(fs::exists(f.data / kept)) << kept;
  EXPECT_FALSE(fs::exists(f.data / std::string(kResetMarker)));
}

TEST(Reset, AnUnreadableStoreStopsTheBackup) {
  ResetFixture f;
  fs::remove(f.data / "trust.json");
  fs::create_directory(f.data / "trust.json");  // reading a folder fails
  auto answer = reset_app(*f.state, f.app);
  ASSERT_FALSE(answer);
  EXPECT_EQ(f.app.restarts, 0);
  EXPECT_TRUE(fs::exists(f.data / "config.json"));
  // No archive may remain under any name, so one begun before the unreadable store was reached has
  // to be gone too.
  EXPECT_TRUE(backups_in(f.data).empty());
}

TEST(Reset, ALateSaveIsUndoneByTheNextStart) {
  ResetFixture f;
  ASSERT_TRUE(reset_app(*f.state, f.app));
  // A save that was under way when the stores went.
  f.state->history->flush();
  ASSERT_TRUE(fs::exists(f.data / "history.json"));
  EXPECT_TRUE(finish_pending_reset(f.data));
  EXPECT_FALSE(fs::exists(f.data / "history.json"));
  // The first call has used up the pending reset. If it still counted, each later start would
  // delete what the user had saved since.
  EXPECT_FALSE(finish_pending_reset(f.data));
}

TEST(SafetyBackup, NamesNeverCollideAndPartsAreNotLeft) {
  testing::TempDir dir;
  write_file(dir.path() / "notes.json", "[]");
  std::set<fs::path> names;
  // The archives are written back to back, so a name made from a coarse clock alone could repeat.
  // The set drops duplicates, and its size would then fall below 3.
  for (int i = 0; i < 3; ++i) {
    // The pairs given here become data/localstorage.json in the archive, an entry that the backup
    // made by reset_app does not have.
    auto written = backup::write_backup_archive(dir.path(), {{"corvane.theme", "dark"}});
    ASSERT_TRUE(written) << written.error();
    names.insert(*written);
    auto entries = zip_entries(*written);
    EXPECT_EQ(entries["data/localstorage.json"], R"({"corvane.theme":"dark"})");
    EXPECT_EQ(entries["data/notes.json"], "[]");
  }
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(backups_in(dir.path()).size(), 3u);  // no ".part" left
}

}  // namespace
}  // namespace corvane
