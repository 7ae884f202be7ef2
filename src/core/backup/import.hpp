#pragma once

// Importing an archive into the running stores. The safety backup comes
// first; then every entry is checked, verified and staged (stores in memory
// and in "<data>/import-staging", received files in a staging folder of the
// receive folder); then the commit marker "<data>/import-pending" is
// written, the stores are changed through their owners and the files moved
// into place.
// A crash before the marker leaves the old data (set-up removes the staged
// copies); after it, set-up finishes the import from the staged copies.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/backup/archive_reader.hpp"
#include "records/backup.hpp"

namespace corvane {
class HistoryStore;
class NotesStore;
struct TrustStore;
}  // namespace corvane

namespace corvane::backup {

inline constexpr std::string_view kImportMarker = "import-pending";
inline constexpr std::string_view kImportStagingFolder = "import-staging";

enum class ImportMode { Replace, Merge, Restore };

struct ImportStores {
  HistoryStore& history;
  NotesStore& notes;
  TrustStore& trust;
  std::filesystem::path data_dir;
  std::filesystem::path receive_dir;
};

struct ImportRequest {
  std::filesystem::path archive;
  std::optional<std::string> password;
  ImportMode mode = ImportMode::Replace;
  PreferenceMap local_storage;  // the page's preferences now, for the safety backup
  ArchiveLimits limits;
};

// `done` and `total` in bytes of the archive's entries.
using ImportProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

std::expected<ImportResult, std::string> import_archive(const ImportStores& stores, const ImportRequest& request,
                                                        const ImportProgress& progress = {});

// At set-up, before any store is read: finishes an import that reached its
// commit marker, or removes what one that did not left staged. True when an
// import was finished.
bool finish_pending_import(const std::filesystem::path& data_dir);

}  // namespace corvane::backup
