#pragma once

// Writing a backup archive: every entry is streamed from its file in pieces
// while its SHA-256 is taken, and manifest.json, listing what was written,
// goes last. No file is held in memory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/backup.hpp"

namespace corvane::backup {

inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kLocalStorageEntry = "data/localstorage.json";
inline constexpr std::string_view kFilesPrefix = "files/";
// Received files of an import wait in "<receive folder>/.corvane-import-<id>".
inline constexpr std::string_view kImportStagingPrefix = ".corvane-import-";

struct ArchiveSource {
  std::string name;                  // the entry's name, "/"-separated
  std::filesystem::path file;        // streamed from here, or
  std::optional<std::string> bytes;  // these bytes (small entries only)
  bool compress = true;              // received files are stored as they are
};

struct ArchiveContent {
  std::vector<ArchiveSource> sources;
  DeviceInfo device;
  std::string download_root;
  PreferenceMap local_storage;
  Stats stats;  // messages, notes, trusted; files and fileBytes are counted here
};

// Bytes streamed so far and in all; called often, the caller throttles.
using ByteProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct WrittenArchive {
  Manifest manifest;
  std::uint64_t bytes = 0;  // the archive file's size, 0 when unknown
};

// Writes the archive at `target` (replacing a file there only once the new
// one is complete). The error is the cause as plain text.
std::expected<WrittenArchive, std::string> write_archive(const std::filesystem::path& target,
                                                         const ArchiveContent& content,
                                                         const ByteProgress& progress = {});

// Adds every regular file under `folder` as "files/<relative path>" (links
// and the import's own staging folders are passed over); their count and
// size go into `stats`.
void add_received_files(const std::filesystem::path& folder, std::vector<ArchiveSource>& out, Stats& stats);

}  // namespace corvane::backup
