#pragma once

// The fixed description of the application that the shell reads at start:
// identity, the window that exists from the start, and which shell commands
// a window may call. Constant data; nothing here changes at run time.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

inline constexpr std::string_view kProductName = "澈舟文件传输";
inline constexpr std::string_view kIdentifier = "com.merivosca.corvane";
inline constexpr std::string_view kAuthor = "merivosca";
inline constexpr std::string_view kPackageName = "corvane";
// The file name of the XDG autostart entry.
inline constexpr std::string_view kAutostartFile = "com.merivosca.corvane.desktop";

// Logical pixels, as the window table holds them.
struct LogicalSize {
  int width = 0;
  int height = 0;
};

// How a window is created. The shell creates "main" from main_window_config()
// at start; other windows are created at run time with their own settings.
struct WindowConfig {
  std::string label;
  std::string title;
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size;
  bool centered = true;
  bool visible = false;
  bool decorated = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool fullscreen = false;
};

// "main": 1080 x 740, at least 900 x 620, centred, hidden until the front end
// shows it, without a system frame (the page draws its own title bar).
WindowConfig main_window_config();

// Whether a window's page may call this shell command ("plugin:…"). One set
// applies to every window; the application's own commands are not governed by it.
bool shell_command_allowed(std::string_view cmd);

}  // namespace corvane::shell
