#pragma once

// The export of the data folder into a backup archive, and the data usage
// the data page shows beside it.

#include <expected>
#include <filesystem>
#include <string>

#include "core/backup/archive_writer.hpp"
#include "records/backup.hpp"

namespace corvane {
class HistoryStore;
class NotesStore;
struct TrustStore;
}  // namespace corvane

namespace corvane::backup {

struct DataSources {
  HistoryStore& history;
  NotesStore& notes;
  TrustStore& trust;
  std::filesystem::path data_dir;
  std::filesystem::path receive_dir;
  DeviceInfo device;
};

// Writes the chosen stores (config.json always, for the device it came
// from) and, when asked, the received files. Errors are the translated
// backend.backup.targetInvalid or backend.backup.exportFailed.
std::expected<ExportResult, std::string> export_data(const DataSources& sources, const std::filesystem::path& target,
                                                     const ExportOptions& options, const PreferenceMap& local_storage,
                                                     const ByteProgress& progress = {});

DataUsage data_usage(const DataSources& sources);

}  // namespace corvane::backup
