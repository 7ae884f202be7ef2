/*
 * Tests backup import end to end between simulated devices, each with its own folders and real
 * stores. Usually one device exports an archive, another imports it by replacing or merging, and
 * the stores and received files are then compared with what should be there. Most tests restart
 * the importing device before looking, which finishes a pending import and loads the stores again,
 * so that they check what reached the disk and not only what is in memory. The commit marker and
 * the staging folder in the data folder show whether an import is still unfinished.
 */
#include "core/backup/import.hpp"

#include <gtest/gtest.h>

#include "backup_fixture.hpp"
#include "core/backup/export.hpp"
#include "core/backup/safety_backup.hpp"
#include "core/history/history_store.hpp"
#include "core/notes/notes_store.hpp"
#include "core/trust/trust_store.hpp"
#include "history_fixture.hpp"
#include "records/note.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ids_of;
using testing::TempDir;
using testing::text_msg;

Note note(std::string id, std::string title) {
  Note n;
  n.id = std::move(id);
  n.title = std::move(title);
  n.created_at = 1;
  return n;
}

std::vector<std::string> note_ids(const std::vector<Note>& notes) {
  std::vector<std::string> out;
  for (const Note& n : notes) out.push_back(n.id);
  return out;
}

// One device's data folder and receive folder with its real stores, which
// a restart reads again from disk.
struct Device {
  // The directory is declared first because the two paths are built from it. It is also destroyed
  // last, after the stores whose files lie in it.
  TempDir dir{"backup"};
  fs::path data = dir / "data";
  fs::path receive = dir / "recv";
  std::unique_ptr<HistoryStore> history;
  std::unique_ptr<NotesStore> notes;
  std::unique_ptr<TrustStore> trust;

  Device() {
    fs::create_directories(data);
    fs::create_directories(receive);
    testing::load_translations(dir);
    open();
  }
  // Loads all three stores from the data folder, both for a new device, where the files do not
  // exist yet, and after a restart.
  void open() {
    history = load_history_store(data / "history.json", testing::manual_saves());
    notes = load_notes_store(data / "notes.json");
    trust = load_trust_store(data / "trust.json");
  }
  // The order matters: the old stores are released before the pending import touches their files,
  // and the new ones are opened only after it is done, so they load its result.
  void restart() {
    history.reset();
    notes.reset();
    trust.reset();
    backup::finish_pending_import(data);
    open();
  }
  // Built anew on each call, since a restart replaces the store objects.
  backup::DataSources sources() { return {*history, *notes, *trust, data, receive, {"dev", "Dev"}}; }
  backup::ImportStores stores() { return {*history, *notes, *trust, data, receive}; }

  std::expected<ImportResult, std::string> import(const fs::path& archive, backup::ImportMode mode,
                                                  std::optional<std::string> password = std::nullopt) {
    // The corvane.now preference stands for the page's state at the time of the import. It goes
    // into the safety backup and is not part of the result.
    return backup::import_archive(stores(), {archive, std::move(password), mode, {{"corvane.now", "1"}}, {}});
  }
  // Levels are written as numbers: a trusted peer gives 1 and a paired one gives 2, so t1 set to
  // Paired reads t1=2.
  std::vector<std::string> trust_levels() {
    std::vector<std::string> out;
    for (const TrustedPeer& p : trust->trusted_peers_sorted())
      out.push_back(p.id + "=" + std::to_string(static_cast<int>(p.level)));
    return out;
  }
  std::vector<std::string> received() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(receive))
      if (e.is_regular_file())
        out.push_back(fs::relative(e.path(), receive).string() + ":" + testing::read_text(e.path()));
    // Directory iteration has no fixed order, so the list is sorted to be comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The exporting device: two messages, a note, a trusted device, two files.
fs::path export_of(Device& a, const fs::path& target) {
  a.history->upsert_history_messages({text_msg("m1", "p", 1), text_msg("m2", "q", 2)});
  a.notes->replace_notes({note("n1", "from A")});
  a.trust->set_peer_trust("t1", "Tee", TrustLevel::Paired);
  a.trust->set_peer_trust("t2", "Two", TrustLevel::Trusted);
  testing::put_bytes(a.receive / "shared.txt", "same bytes");
  testing::put_bytes(a.receive / "sub" / "b.txt", "from A");
  // A key that is not the page's own never comes back from an archive.
  auto written = backup::export_data(a.sources(), target, {}, {{"corvane.theme", "dark"}, {"session", "x"}});
  // An ASSERT macro needs a function returning void, so a failed export is recorded here and the
  // test goes on.
  EXPECT_TRUE(written) << written.error();
  return target;
}

TEST(BackupImport, ReplaceRestoresEverythingAfterARestart) {
  Device a, b;
  const fs::path archive = export_of(a, a.dir / "export.zip");
  // B starts with data of its own in each store, so the checks below also prove that replacing
  // removes what was there.
  b.history->upsert_history_message(text_msg("mine", "p", 1));
  b.notes->replace_notes({note("mine", "B")});
  b.trust->set_peer_trust("other", "O", TrustLevel::Trusted);

  auto r = b.import(archive, backup::ImportMode::Replace);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->mode, "replace");
  // Two messages, one note, two trusted devices and two files come in. Nothing is skipped, because
  // B has no received files yet.
  EXPECT_EQ((std::vector<std::uint64_t>{r->messages, r->notes, r->trusted, r->files, r->skipped_files}),
            (std::vector<std::uint64_t>{2, 1, 2, 2, 0}));
  EXPECT_TRUE(r->has_local_storage);
  EXPECT_EQ(r->local_storage, (PreferenceMap{{"corvane.theme", "dark"}}));

  b.restart();
  EXPECT_EQ(ids_of(b.history->history_snapshot()), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(note_ids(b.notes->notes_sorted()), (std::vector<std::string>{"n1"}));
  EXPECT_EQ(b.trust_levels(), (std::vector<std::string>{"t1=2", "t2=1"}));
  EXPECT_EQ(b.received(), (std::vector<std::string>{"shared.txt:same bytes", "sub/b.txt:from A"}));
  // A finished import leaves neither its marker nor its staged files behind.
  EXPECT_FALSE(fs::exists(b.data / backup::kImportMarker));
  EXPECT_FALSE(fs::exists(b.data / backup::kImportStagingFolder));

  // The safety backup holds what B had, with the page's preferences.
  auto backups = backup::list_backup_archives(b.data);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].path, r->backup_path);
  // A third, empty device restores the safety backup, so whatever it shows afterwards can only
  // come from that archive.
  Device c;
  auto restored =
      backup::import_archive(c.stores(), {backups[0].path, std::nullopt, backup::ImportMode::Restore, {}, {}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->mode, "restore");
  // These are the preferences handed over when B imported, not the theme that came with A's
  // archive.
  EXPECT_EQ(restored->local_storage, (PreferenceMap{{"corvane.now", "1"}}));
  // There is no restart before this check: an import also changes the stores that are already
  // open.
  EXPECT_EQ(ids_of(c.history->history_snapshot()), (std::vector<std::string>{"mine"}));
  EXPECT_EQ(c.trust_levels(), (std::vector<std::string>{"other=1"}));
}

TEST(BackupImport, MergeKeepsBothWithoutDuplicates) {
  Device a, b;
  const fs::path archive = export_of(a, a.dir / "export.zip");
  // The same id as A's message but another text, to show which copy survives a merge.
  ChatMessage own_m1 = text_msg("m1", "p", 1);
  own_m1.text = "B's copy";
  b.history->upsert_history_messages({text_msg("mine", "p", 1), own_m1});
  b.notes->replace_notes({note("n1", "B's note"), note("mine", "B")});
  // The two trust levels are crossed on purpose: B has t1 lower than A and t2 higher. Both must
  // end up paired, so a merge can raise a level but not lower it.
  b.trust->set_peer_trust("t1", "Tee", TrustLevel::Trusted);
  b.trust->set_peer_trust("t2", "Two", TrustLevel::Paired);
  testing::put_bytes(b.receive / "shared.txt", "same bytes");
  testing::put_bytes(b.receive / "sub" / "b.txt", "B's own");

  auto first = b.import(archive, backup::ImportMode::Merge);
  ASSERT_TRUE(first) << first.error();
  // Only m2 is new, n1 exists already, t1 is raised, sub/b.txt comes in under another name and
  // shared.txt is skipped as identical.
  EXPECT_EQ(
      (std::vector<std::uint64_t>{first->messages, first->notes, first->trusted, first->files, first->skipped_files}),
      (std::vector<std::uint64_t>{1, 0, 1, 1, 1}));
  // Again: everything is there already.
  auto second = b.import(archive, backup::ImportMode::Merge);
  ASSERT_TRUE(second) << second.error();
  // Both files are skipped this time. The bytes of A's sub/b.txt are found under the free name the
  // first merge gave them, so no further copy is made.
  EXPECT_EQ((std::vector<std::uint64_t>{second->messages, second->notes, second->trusted, second->files,
                                        second->skipped_files}),
            (std::vector<std::uint64_t>{0, 0, 0, 0, 2}));

  b.restart();
  auto messages = b.history->history_snapshot();
  // The device's own messages keep their places and the new one follows them.
  EXPECT_EQ(ids_of(messages), (std::vector<std::string>{"mine", "m1", "m2"}));
  EXPECT_EQ(b.history->find("m1")->text, "B's copy");
  auto notes = b.notes->notes_sorted();
  EXPECT_EQ(note_ids(notes), (std::vector<std::string>{"n1", "mine"}));
  EXPECT_EQ(notes[0].title, "B's note");
  EXPECT_EQ(b.trust_levels(), (std::vector<std::string>{"t1=2", "t2=2"}));
  // A file of the same name with other bytes comes in under a free name,
  // once.
  EXPECT_EQ(b.received(),
            (std::vector<std::string>{"shared.txt:same bytes", "sub/b (1).txt:from A", "sub/b.txt:B's own"}));
}

// A refused import leaves every store and file as it was, and no staging;
// the safety backup it wrote first stays listed.
TEST(BackupImport, ARefusedImportChangesNothing) {
  struct Case {
    const char* name;
    // Either edits the exported archive in place or overwrites it with one made by hand.
    std::function<void(const fs::path&)> spoil;
    std::optional<std::string> password;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a flipped byte in a received file",
       [](const fs::path& p) { testing::patch_file(p, "same bytes", "same bytez"); }, std::nullopt,
       "backend.backup.hashMismatch"},
      {"a manifest of format 2",
       [](const fs::path& p) {
         // The manifest is written out as text with no entries, so the archive has no content that
         // could be refused instead of its version.
         testing::write_zip(p, {},
                            R"({"formatVersion":2,"appVersion":"x","platform":"linux","exportedAt":0,)"
                            R"("device":{"id":"","nickname":""},"downloadRoot":"","encrypted":false,)"
                            R"("stats":{"messages":0,"notes":0,"trusted":0,"files":0,"fileBytes":0},)"
                            R"("entries":[]})");
       },
       std::nullopt, "backend.backup.formatUnsupported"},
      {"an entry named ../x",
       [](const fs::path& p) {
         // Here the manifest lists ../x as well, with matching size and digest, so the name itself
         // is the reason for the refusal.
         std::vector<testing::ZipEntry> e = {{"../x", "bad"}};
         testing::write_zip(p, e, manifest_to_json(testing::manifest_listing(e)));
       },
       std::nullopt, "backend.backup.badArchive"},
      {"a protected archive without its password",
       [](const fs::path& p) {
         // The helper does not set the manifest's encrypted flag, so the need for a password has
         // to show from the entry itself.
         std::vector<testing::ZipEntry> e = {{"data/notes.json", "[]", false, "pw"}};
         testing::write_zip(p, e, manifest_to_json(testing::manifest_listing(e)));
       },
       std::nullopt, "backend.backup.passwordRequired"},
      {"a protected archive with a wrong password",
       [](const fs::path& p) {
         std::vector<testing::ZipEntry> e = {{"data/notes.json", "[]", false, "pw"}};
         testing::write_zip(p, e, manifest_to_json(testing::manifest_listing(e)));
       },
       std::string("nope"), "backend.backup.badPassword"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets new devices, so a safety backup or leftover of one case cannot count in the
    // next.
    Device a, b;
    const fs::path archive = a.dir / "export.zip";
    a.history->upsert_history_message(text_msg("m1", "p", 1));
    testing::put_bytes(a.receive / "shared.txt", "same bytes");
    ASSERT_TRUE(backup::export_data(a.sources(), archive, {}, {}));
    // The exporter stores received files as they are, so the bytes show.
    c.spoil(archive);
    b.history->upsert_history_message(text_msg("mine", "p", 1));
    b.notes->replace_notes({note("mine", "B")});
    testing::put_bytes(b.receive / "own.txt", "own");

    auto r = b.import(archive, backup::ImportMode::Replace, c.password);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), testing::text_of(c.error));
    EXPECT_EQ(backup::list_backup_archives(b.data).size(), 1u);
    // A restart would carry out any import left pending, so unchanged stores after it show that
    // the refused one never reached its commit.
    b.restart();
    EXPECT_EQ(ids_of(b.history->history_snapshot()), (std::vector<std::string>{"mine"}));
    EXPECT_EQ(note_ids(b.notes->notes_sorted()), (std::vector<std::string>{"mine"}));
    EXPECT_EQ(b.received(), (std::vector<std::string>{"own.txt:own"}));
    EXPECT_FALSE(fs::exists(b.data / backup::kImportStagingFolder));
  }
}

TEST(BackupImport, AnEncryptedArchiveImportsWithItsPassword) {
  Device b;
  // The archive holds notes and one file but no history or trust data, which a replacing import
  // accepts. The file is both stored uncompressed and encrypted.
  std::vector<testing::ZipEntry> e = {{"data/notes.json", note_list_to_json({note("n9", "secret")}), false, "pw"},
                                      {"files/s.txt", "hidden", true, "pw"}};
  testing::write_zip(b.dir / "aes.zip", e, manifest_to_json(testing::manifest_listing(e)));
  auto r = b.import(b.dir / "aes.zip", backup::ImportMode::Replace, "pw");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(note_ids(b.notes->notes_sorted()), (std::vector<std::string>{"n9"}));
  EXPECT_EQ(b.received(), (std::vector<std::string>{"s.txt:hidden"}));
}

// Past its commit marker an import that could not finish (here a file where
// the received files' folder should be) is finished by the next start from
// what it staged.
TEST(BackupImport, AnImportCutShortAfterItsCommitIsFinishedByTheNextStart) {
  Device a, b;
  const fs::path archive = export_of(a, a.dir / "export.zip");
  // A plain file named sub prevents the creation of the folder that sub/b.txt needs.
  testing::put_bytes(b.receive / "sub", "in the way");
  auto r = b.import(archive, backup::ImportMode::Replace);
  // The import reports success although a file could not be put in place, because it was already
  // committed. The marker checked next records that work remains.
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(b.data / backup::kImportMarker));

  // With the obstacle gone, the restart can move the rest into place from the staging folder; the
  // archive is not passed in again.
  fs::remove(b.receive / "sub");
  b.restart();
  EXPECT_FALSE(fs::exists(b.data / backup::kImportMarker));
  EXPECT_FALSE(fs::exists(b.data / backup::kImportStagingFolder));
  EXPECT_EQ(ids_of(b.history->history_snapshot()), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(note_ids(b.notes->notes_sorted()), (std::vector<std::string>{"n1"}));
  EXPECT_EQ(b.received(), (std::vector<std::string>{"shared.txt:same bytes", "sub/b.txt:from A"}));
}

}  // namespace
}  // namespace corvane
