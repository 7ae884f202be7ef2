/*
 * Switches start at login on and off through one XDG desktop entry, whose presence and content are
 * the only record of the setting. Enabling, disabling and querying each work out the path afresh
 * from the environment, so they agree only while that stays the same. Enabling prepares the path
 * and the text before it changes anything on disk.
 */
#include "shell/autostart.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "common/util/atomic_file.hpp"
#include "platform/linux/desktop_entries/exec_quote.hpp"
#include "platform/linux/desktop_entries/share_entries.hpp"
#include "shell/app_context.hpp"

namespace corvane::shell {

namespace fs = std::filesystem;

namespace {

// An entry bigger than this is not one of ours; it is not read.
constexpr std::uintmax_t kMaxEntryFile = 64 * 1024;

std::expected<fs::path, std::string> home_dir() {
  if (auto home = platform::desktop_entries::home_folder()) return *home;
  return std::unexpected("cannot find the home folder for the autostart entry");
}

// Text of blanks alone gives an empty string; "\r" is included so that lines ending in CRLF
// compare equal.
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::expected<fs::path, std::string> autostart_entry_path() {
  fs::path config;
  // XDG base directories ignore a relative XDG_CONFIG_HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else {
    // Reached when the variable is unset, empty or relative. Only this branch needs the home
    // folder, so an absolute XDG_CONFIG_HOME works without one.
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    config = *home / ".config";
  }
  return config / "autostart" / std::string(kAutostartFile);
}

std::expected<std::string, std::string> autostart_entry_text(const fs::path& exe) {
  // Exec has its own quoting rules, so the path cannot go in raw; a path that cannot be expressed
  // fails here.
  auto exec = desktop_exec_argument(exe.string());
  if (!exec) return std::unexpected(exec.error());
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=";
  text += kProductName;
  text += "\nExec=" + *exec + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

std::expected<void, std::string> enable_autostart(const fs::path& exe) {
  auto path = autostart_entry_path();
  if (!path) return std::unexpected(path.error());
  auto text = autostart_entry_text(exe);
  if (!text) return std::unexpected(text.error());
  std::error_code ec;
  // Folders that already exist are no error.
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected("cannot create the folder " + path->parent_path().string() + ": " + ec.message());
  auto written = util::write_file_atomic(*path, *text);
  if (!written) return std::unexpected("cannot write the autostart entry " + path->string() + ": " + written.error());
  return {};
}

std::expected<void, std::string> disable_autostart() {
  auto path = autostart_entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // Removing a missing file sets no error, so disabling twice succeeds.
  fs::remove(*path, ec);
  if (ec) return std::unexpected("cannot remove the autostart entry " + path->string() + ": " + ec.message());
  return {};
}

std::expected<bool, std::string> autostart_enabled() {
  auto path = autostart_entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // A missing or unreadable entry counts as off; only a failure to work out the path is an error.
  if (!fs::is_regular_file(*path, ec)) return false;
  // On failure file_size returns the largest value, which also ends as off. Exactly 65536 bytes is
  // still read.
  if (fs::file_size(*path, ec) > kMaxEntryFile || ec) return false;
  std::ifstream in(*path);
  std::string line;
  bool in_entry = false;
  while (std::getline(in, line)) {
    const std::string l = trim(line);
    if (l.starts_with('[')) {
      // Any other group header ends the entry's own group, so a "Hidden=true" below it has no
      // effect.
      in_entry = l == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    auto eq = l.find('=');
    if (eq == std::string::npos) continue;
    // Both sides are trimmed, so "Hidden = true" matches; the comparison is case-sensitive.
    const std::string key = trim(std::string_view(l).substr(0, eq));
    const std::string value = trim(std::string_view(l).substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::expected<fs::path, std::string> current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the running program: " + ec.message());
  return exe;
}

}  // namespace corvane::shell
