/*
 * Turns the chosen options into a list of archive sources and lets write_archive stream them, then
 * reports from the manifest it returns. Store counts come from the live stores while their bytes
 * come from the files on disk, which is why history is flushed before it is listed. The usage
 * figures reuse the same folder walk but only add up sizes and write nothing.
 */
#include "core/backup/export.hpp"

#include <system_error>

#include "common/i18n/translations.hpp"
#include "common/util/text.hpp"
#include "core/history/history_store.hpp"
#include "core/notes/notes_store.hpp"
#include "core/trust/trust_store.hpp"

namespace corvane::backup {

namespace fs = std::filesystem;

namespace {

// A missing file, a symbolic link or a failed query counts as 0, so one absent store does not
// spoil the sum.
std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto status = fs::symlink_status(p, ec);
  if (ec || !fs::is_regular_file(status)) return 0;
  auto size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

std::uint64_t trusted_count(const TrustStore& trust) {
  // peers is shared, so even its size is read under the lock.
  std::lock_guard lock(trust.mutex);
  return trust.peers.size();
}

}  // namespace

std::expected<ExportResult, std::string> export_data(const DataSources& sources, const fs::path& target,
                                                     const ExportOptions& options, const PreferenceMap& local_storage,
                                                     const ByteProgress& progress) {
  std::error_code ec;
  const fs::path folder = target.parent_path();
  // A relative path is refused because it would depend on the working directory; the folder must
  // already exist, as nothing here creates it.
  if (target.empty() || target.filename().empty() || !target.is_absolute() || !fs::is_directory(folder, ec) ||
      fs::is_directory(target, ec))
    return std::unexpected(i18n::translate("backend.backup.targetInvalid"));

  // history.json then holds every change; the journal is not archived.
  if (options.include_history) sources.history.flush();
  ArchiveContent content;
  content.device = sources.device;
  content.download_root = util::path_text(sources.receive_dir);
  content.local_storage = local_storage;
  auto add_store = [&](std::string_view name) {
    const fs::path path = sources.data_dir / name;
    // A store with no file yet, or one that is a link, is left out without an error.
    if (fs::is_regular_file(fs::symlink_status(path, ec)))
      content.sources.push_back({"data/" + std::string(name), path, std::nullopt, true});
  };
  add_store("config.json");
  if (options.include_history) {
    add_store("history.json");
    content.stats.messages = sources.history.history_snapshot().size();
  }
  if (options.include_notes) {
    add_store(kNotesFileName);
    content.stats.notes = sources.notes.notes_sorted().size();
  }
  if (options.include_trust) {
    add_store("trust.json");
    content.stats.trusted = trusted_count(sources.trust);
  }
  if (options.include_files) {
    // Dropped because the writer counts the files again as it reads them.
    Stats ignored;
    add_received_files(sources.receive_dir, content.sources, ignored);
  }

  auto written = write_archive(target, content, progress);
  if (!written)
    return std::unexpected(i18n::translate_with_params("backend.backup.exportFailed", {{"err", written.error()}}));
  const Manifest& m = written->manifest;
  return ExportResult{.path = util::path_text(target),
                      .bytes = written->bytes,
                      .entries = m.entries.size(),
                      .messages = m.stats.messages,
                      .files = m.stats.files,
                      .file_bytes = m.stats.file_bytes};
}

DataUsage data_usage(const DataSources& sources) {
  DataUsage u;
  u.messages = sources.history.history_snapshot().size();
  u.notes = sources.notes.notes_sorted().size();
  u.trusted = trusted_count(sources.trust);
  std::vector<ArchiveSource> files;
  Stats stats;
  add_received_files(sources.receive_dir, files, stats);
  u.files = stats.files;
  u.file_bytes = stats.file_bytes;
  // Also counts i18n/messages.db, which export_data does not archive, so usage can exceed what an
  // export holds.
  for (std::string_view name : {"config.json", "history.json", "notes.json", "trust.json", "i18n/messages.db"})
    u.data_bytes += size_or_zero(sources.data_dir / name);
  u.total_bytes = u.data_bytes + u.file_bytes;
  return u;
}

}  // namespace corvane::backup
