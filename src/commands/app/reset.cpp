#include "commands/app/reset.hpp"

#include <system_error>

#include "common/util/atomic_file.hpp"
#include "common/util/text.hpp"
#include "core/app/app_handle.hpp"
#include "core/backup/safety_backup.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kResetFiles[] = {"config.json", "history.json", "history.journal", "trust.json",
                                            "notes.json"};
constexpr std::string_view kResetFolders[] = {"share", "long-text"};
}  // namespace

void remove_reset_targets(const fs::path& data_dir) {
  std::error_code ec;
  for (std::string_view name : kResetFiles) fs::remove(data_dir / name, ec);
  // remove_all removes a link itself, not what it points to.
  for (std::string_view name : kResetFolders) fs::remove_all(data_dir / name, ec);
}

bool finish_pending_reset(const fs::path& data_dir) {
  const fs::path marker = data_dir / kResetMarker;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(marker, ec))) return false;
  remove_reset_targets(data_dir);
  fs::remove(marker, ec);
  return true;
}

CommandResult reset_app(AppState& state, AppHandle& app) {
  state.history->flush();
  auto backup = backup::write_backup_archive(state.data_dir, {}, {});
  if (!backup) return std::unexpected(backup.error());
  // Without the marker the removal below still happens; the marker only
  // guards against a late save of this process.
  (void)util::write_file_atomic(state.data_dir / kResetMarker, util::path_text(*backup));
  remove_reset_targets(state.data_dir);
  app.restart();
  return json_null();
}

}  // namespace corvane
