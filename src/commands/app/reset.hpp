#pragma once

// Resetting the application: a safety backup of the stores, then the stores
// and the share and long-text folders go, and the application starts anew.

#include <filesystem>
#include <string_view>

#include "commands/dispatch/dispatcher.hpp"

namespace corvane {

class AppHandle;
struct AppState;

// Written once the safety backup is safe, removed by the next set-up after it
// has removed the stores again: a save still under way in the old process
// may write a store back after the reset removed it, and the new process must
// not start from it.
inline constexpr std::string_view kResetMarker = "reset-pending";

// Removes config.json, history.json, trust.json and notes.json and the
// folders "share" and "long-text" of the data folder; links are removed,
// never followed; failures are ignored.
void remove_reset_targets(const std::filesystem::path& data_dir);

// At set-up, before any store is read: finishes a reset the previous process
// began. True when there was one.
bool finish_pending_reset(const std::filesystem::path& data_dir);

// The reset_app command. The history is written first so the backup holds
// it; when the backup cannot be written nothing is removed and the answer is
// the backup's error. Otherwise the application restarts and the call gets
// no answer (null only where the restart returns, as with a test double).
CommandResult reset_app(AppState& state, AppHandle& app);

}  // namespace corvane
