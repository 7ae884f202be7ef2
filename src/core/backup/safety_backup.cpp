/*
 * Copies the stores of a data folder into one zip and limits how many such zips pile up.
 * write_backup_archive gathers the sources and the manifest's figures, adds the page's
 * preferences, writes the zip under a temporary name, renames it and only then removes older ones,
 * so a failure before the rename costs no existing backup. The file name is the record of a
 * backup's age: the writer puts the milliseconds in it, and the listing reads them back to sort
 * and to trim.
 */
#include "core/backup/safety_backup.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "common/i18n/translations.hpp"
#include "common/util/atomic_file.hpp"
#include "common/util/files.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "core/backup/archive_writer.hpp"
#include "records/chat_message.hpp"
#include "records/config.hpp"
#include "records/note.hpp"
#include "records/trust.hpp"

namespace corvane::backup {

namespace fs = std::filesystem;

namespace {

// Two backups in one millisecond take the next free name; this many tries
// is far more than a burst of backups can need.
constexpr int kNameAttempts = 1000;

// Gives 0 for a list that did not parse, so a damaged store affects the manifest's count but does
// not stop the backup.
template <class Result>
std::uint64_t count_of(const Result& list) {
  return list ? list->size() : 0;
}

std::unexpected<std::string> failed(std::string_view why) {
  return std::unexpected(i18n::translate_with_params("backend.backup.backupFailed", {{"err", why}}));
}

// The stores as sources, with the counts for the manifest. A store that
// exists but cannot be read fails the backup; one that does not parse is
// still archived byte for byte.
std::expected<ArchiveContent, std::string> store_content(const fs::path& data_dir) {
  ArchiveContent content;
  for (std::string_view name : kStoreFiles) {
    const fs::path path = data_dir / name;
    auto text = util::read_whole_file(path, util::FollowLinks::No);
    if (!text) {
      // A store that does not exist is left out, while another read error ends the backup, since
      // an archive lacking that store would look whole.
      if (text.error().missing) continue;
      return std::unexpected(util::path_text(path) + ": " + text.error().message);
    }
    if (name == "config.json") {
      if (auto config = read_config(*text)) {
        content.device = {config->self_id, config->nickname};
        content.download_root = config->download_dir.value_or("");
      }
    } else if (name == "history.json") {
      content.stats.messages = count_of(read_chat_message_list(*text));
    } else if (name == "notes.json") {
      content.stats.notes = count_of(read_note_list(*text));
    } else if (name == "trust.json") {
      content.stats.trusted = count_of(read_trusted_peer_list(*text));
    }
    content.sources.push_back({"data/" + std::string(name), path, std::nullopt, true});
  }
  return content;
}

// Reads the time back out of a backup's name, or gives none for a name of another form.
// "backup-1700000000000.zip" has 24 characters; less 7 for the prefix and 4 for the ending, 13
// digits are left.
std::optional<std::int64_t> stamp_of(std::string_view name) {
  if (!name.starts_with(kBackupPrefix) || !name.ends_with(".zip")) return std::nullopt;
  std::string_view digits = name.substr(kBackupPrefix.size(), name.size() - kBackupPrefix.size() - 4);
  // Eighteen digits stay below the int64 limit of about 9.2e18, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

void trim_backups(const fs::path& folder, const std::vector<std::string>& keep) {
  std::vector<BackupListItem> items = list_backup_archives(folder.parent_path());
  // The list is newest first, so with 23 backups the indexes 20, 21 and 22 go. A spared name among
  // them stays, and a failed removal is passed over.
  for (std::size_t i = kKeptBackups; i < items.size(); ++i) {
    if (std::find(keep.begin(), keep.end(), items[i].name) != keep.end()) continue;
    std::error_code ec;
    fs::remove(folder / items[i].name, ec);
  }
}

}  // namespace

std::expected<fs::path, std::string> write_backup_archive(const fs::path& data_dir, const PreferenceMap& local_storage,
                                                          const std::vector<std::string>& keep) {
  auto content = store_content(data_dir);
  if (!content) return failed(content.error());
  content->local_storage = local_storage;
  if (!local_storage.empty())
    content->sources.push_back({std::string(kLocalStorageEntry), {}, preference_map_to_json(local_storage), true});

  fs::path folder = data_dir / kBackupsFolder;
  if (std::error_code ec = util::make_folder(folder)) return failed(util::path_text(folder) + ": " + ec.message());

  std::int64_t stamp = util::now_millis();
  std::error_code ec;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt, ++stamp) {
    std::string name = std::string(kBackupPrefix) + std::to_string(stamp) + ".zip";
    fs::path target = folder / name;
    // Looks at the name itself, so a dangling link also counts as taken.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    // Built under a name the backup list ignores, then renamed into place,
    // so a listed backup is always a whole one.
    fs::path part = folder / (name + ".part");
    fs::remove(part, ec);
    if (auto written = write_archive(part, *content); !written) {
      fs::remove(part, ec);
      return failed(written.error());
    }
    if (int err = util::rename_no_replace(part, target); err != 0) {
      fs::remove(part, ec);
      // The name was taken since the check above; the archive is written again under the next
      // stamp.
      if (err == EEXIST) continue;
      return failed(util::path_text(target) + ": " + std::strerror(err));
    }
    util::sync_folder(folder);
    std::vector<std::string> spared = keep;
    // After the clock was set back the new backup can sort behind 20 others, and trimming would
    // remove it at once.
    spared.push_back(name);
    trim_backups(folder, spared);
    return target;
  }
  return failed(util::path_text(folder) + ": " + std::strerror(EEXIST));
}

std::vector<BackupListItem> list_backup_archives(const fs::path& data_dir) {
  std::vector<BackupListItem> items;
  const fs::path folder = data_dir / kBackupsFolder;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    // is_regular_file follows links, so links need their own test.
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    std::string name = util::path_text(it->path().filename());
    auto stamp = stamp_of(name);
    if (!stamp) continue;
    auto size = it->file_size(sec);
    items.push_back({name, util::path_text(it->path()), sec ? 0 : size, *stamp});
  }
  std::sort(items.begin(), items.end(), [](const BackupListItem& a, const BackupListItem& b) {
    // Equal stamps are possible, as in "backup-5.zip" and "backup-05.zip"; the name then settles
    // the order.
    return a.created_at != b.created_at ? a.created_at > b.created_at : a.name > b.name;
  });
  return items;
}

}  // namespace corvane::backup
