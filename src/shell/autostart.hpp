#pragma once

// Start with the desktop session: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/com.merivosca.corvane.desktop (XDG_CONFIG_HOME
// defaults to ~/.config) that starts this executable with no arguments.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/linux/desktop_entries/exec_quote.hpp"

namespace corvane::shell {

std::expected<std::filesystem::path, std::string> autostart_entry_path();

using platform::desktop_entries::desktop_exec_argument;

std::expected<std::string, std::string> autostart_entry_text(const std::filesystem::path& exe);

std::expected<void, std::string> enable_autostart(const std::filesystem::path& exe);
std::expected<void, std::string> disable_autostart();
// An entry exists and is not switched off inside (Hidden=true or
// X-GNOME-Autostart-enabled=false, as a desktop's own settings may write).
std::expected<bool, std::string> autostart_enabled();

// The running executable, from /proc/self/exe.
std::expected<std::filesystem::path, std::string> current_executable();

}  // namespace corvane::shell
