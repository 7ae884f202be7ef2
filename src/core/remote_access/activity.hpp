#pragma once

// What the owner's front end hears of visitors: one activity entry, a
// session's change ("access-shared") and a tracked download's progress.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
class AppHandle;
struct AppState;
struct SharedDownloadControl;
}  // namespace corvane

namespace corvane::remote_access {

// Records one entry (a repeat within 1.5 s is dropped) and emits it.
void record_activity(AppHandle& app, AppState& state, std::string peer_id, std::string peer_name, std::string kind,
                     std::string detail);

std::vector<std::string> display_roots(const std::vector<std::filesystem::path>& roots);

// "access-shared" with `status` "active" or "ended".
void emit_access_shared(AppHandle& app, std::string peer_id, std::string peer_name, std::string status,
                        const std::vector<std::filesystem::path>& roots);

// "access-state" on the visitor's side; `message` none only for "granted".
void emit_access_state(AppHandle& app, std::string peer_id, std::string peer_name, std::string status,
                       std::vector<std::string> roots, std::optional<std::string> message);

// "shared-download" with the control's counters at this moment.
void emit_shared_download(AppHandle& app, const SharedDownloadControl& control, std::string_view status);

}  // namespace corvane::remote_access
