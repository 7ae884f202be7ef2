#pragma once

// The one-time preparation before the front end can call anything: data
// folder, translations, configuration, receive folder, the stores and the one
// AppState. No network service starts here; start_app does that.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/setup/app_paths.hpp"
#include "core/history/history_store.hpp"
#include "platform/desktop.hpp"

namespace corvane {

class AppHandle;
struct AppState;

struct SetupOptions {
  EnvLookup env = process_environment();
  // The data folder when the caller resolved it already; else from env.
  std::optional<std::filesystem::path> data_dir;
  // This process's command line, the program first, and its working folder.
  std::vector<std::string> args;
  std::filesystem::path cwd;
  // A package-managed installation leaves the file manager's entries and a
  // --share of its own command line alone.
  bool store_install = false;
  // Null: the inert stand-ins.
  std::shared_ptr<platform::DesktopIntegration> desktop;
  HistoryStoreOptions history;
};

// The configured receive folder (trimmed; blank counts as none) when it can
// be created, else the default one. A configured folder that cannot be
// created writes one line to standard error. An error when the folder
// finally chosen cannot be created.
std::expected<std::filesystem::path, std::string> choose_receive_dir(const std::optional<std::string>& configured,
                                                                     const std::filesystem::path& default_dir);

// Builds the AppState. An error means the application must not start.
std::expected<std::shared_ptr<AppState>, std::string> setup_app(AppHandle& app, const SetupOptions& options);

}  // namespace corvane
