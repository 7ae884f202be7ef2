#pragma once

// The application as the shell drives it: set-up once, every command call,
// second starts, and the end of the process.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/setup/setup.hpp"
#include "app/table/command_table.hpp"
#include "commands/dispatch/dispatcher.hpp"

namespace corvane {

// Un-minimises, shows and focuses window "main"; nothing without one.
void show_main_window(AppHandle& app);

class Application {
 public:
  Application(SetupOptions setup, CommandDeps commands);

  // The shell's set-up hook, once, on the main thread.
  std::expected<void, std::string> setup(AppHandle& app);

  // Answers the call exactly once, or leaves it to the async task that will:
  // a name that is no command gets "Command {name} not found". Synchronous
  // bodies run on the calling thread, which must be the main thread.
  void dispatch(AppHandle& app, CommandCall call) const;

  // A later start handed its command line over: its share (paths taken
  // against its working folder) joins the pending one, then the main window
  // comes forward. A share that arrives before set-up is dropped.
  void second_instance(AppHandle& app, const std::vector<std::string>& args, const std::filesystem::path& cwd,
                       const std::function<void()>& show_main = {}) const;

  // Writes the history and lets the state go, while the runtime whose
  // channels and timers it holds still exists; on every orderly end of the
  // process (again, it does nothing).
  void shutdown();

  std::shared_ptr<AppState> state() const;
  const CommandTable& table() const { return table_; }

 private:
  SetupOptions setup_options_;
  CommandTable table_;
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
};

}  // namespace corvane
