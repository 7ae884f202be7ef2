#pragma once

// The screenshot commands: the capture and its overlay, and the global
// hotkey's settings.

#include <memory>

#include "commands/dispatch/dispatcher.hpp"
#include "commands/screenshot/session.hpp"
#include "platform/screenshot.hpp"

namespace corvane {

struct ScreenshotCommandDeps {
  // Null: the commands report that there is nothing to capture with.
  std::shared_ptr<ScreenshotSession> session;
  // Null: the hotkey is never ready.
  std::shared_ptr<platform::ScreenshotHotkey> hotkey;
};

void register_screenshot_commands(CommandTable& table, ScreenshotCommandDeps deps);

}  // namespace corvane
