#pragma once

// The safety backup written before the data folder's stores are replaced or
// removed: one zip archive in <data>/backups holding a manifest and the store
// files as they are on disk.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/backup.hpp"

namespace corvane::backup {

inline constexpr std::string_view kBackupsFolder = "backups";
inline constexpr std::string_view kBackupPrefix = "backup-";
// The automatic backups kept; older ones go when a new one is written.
inline constexpr std::size_t kKeptBackups = 20;

// The store files of the data folder, in the order they are archived; each
// is archived as "data/<name>" when it exists.
inline constexpr std::string_view kStoreFiles[] = {"config.json", "history.json", "notes.json", "trust.json"};

// Writes <data>/backups/backup-<unix ms>.zip: every store file that exists,
// then data/localstorage.json when `local_storage` is not empty, each listed
// with its size and SHA-256 in manifest.json. The archive appears under its name only once it is complete. A store
// file that exists but cannot be read fails the backup. Gives the archive's
// path, or the translated backend.backup.backupFailed with the cause.
// Beyond the newest kKeptBackups the older ones are removed, except those
// `keep` names.
std::expected<std::filesystem::path, std::string> write_backup_archive(const std::filesystem::path& data_dir,
                                                                       const PreferenceMap& local_storage,
                                                                       const std::vector<std::string>& keep = {});

// The automatic backups of <data>/backups ("backup-<unix ms>.zip"), newest
// first.
std::vector<BackupListItem> list_backup_archives(const std::filesystem::path& data_dir);

}  // namespace corvane::backup
