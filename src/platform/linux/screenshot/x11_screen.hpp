#pragma once

// The screen, the window under the pointer and the global hotkey on an X
// server ($DISPLAY). Without a display every capture fails with a clear
// error and the hotkey reports that the shortcut is unavailable.

#include <functional>
#include <memory>
#include <string>

#include "platform/screenshot.hpp"

namespace corvane::platform {

// Opens its own connection for each call, so any thread may ask.
std::shared_ptr<ScreenGrabber> make_x11_screen_grabber();

// Whether $DISPLAY names an X server that takes a connection now.
bool x11_display_opens();

// X11 when a display opens; else, on Wayland ($WAYLAND_DISPLAY), the
// desktop portal when one answers; else the X11 path's error about the
// missing display. Chosen again at each capture. The window under the
// pointer needs X11: the portal gives none.
std::shared_ptr<ScreenGrabber> make_screen_grabber();

// A thread with its own connection that grabs the combination on the root
// window (with and without Caps and Num Lock) and calls on_press from that
// thread when it is pressed while enabled and not recording.
std::shared_ptr<ScreenshotHotkey> start_x11_hotkey(std::string hotkey, bool enabled, std::function<void()> on_press);

}  // namespace corvane::platform
