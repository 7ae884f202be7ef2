#pragma once

// The whole screen through the desktop portal's Screenshot call on the
// session bus, for Wayland sessions that give no X server to read.

#include <chrono>
#include <ctime>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/screenshot.hpp"

namespace corvane::platform {

// Long enough for a compositor to write a 4K PNG; a portal that never
// answers must not hold the capture forever.
inline constexpr std::chrono::seconds kPortalAnswerTimeout{20};

struct PortalError {
  // False when no portal took the call (none on the bus, no session bus):
  // the caller then reports the missing display instead.
  bool answered = false;
  std::string text;
};

std::expected<ScreenImage, PortalError> capture_through_portal(
    std::chrono::milliseconds timeout = kPortalAnswerTimeout);

// Whether the file the portal named may be removed once read: a regular
// file (not a link) of this user, written since the call began, directly in
// the temporary folder or under the session's runtime folder. A portal that
// saves into the user's pictures keeps its file.
bool portal_file_is_disposable(const std::filesystem::path& file, std::time_t asked_at);

}  // namespace corvane::platform
