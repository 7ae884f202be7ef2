#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/window.hpp"

namespace corvane::platform {

struct BlinkTiming {
  std::chrono::milliseconds period{450};   // one phase of the tray blink
  std::chrono::milliseconds linger{8000};  // blinking stops this long after the last alert
};

// Something arrived that the user should notice: blink the tray and, when
// the main window exists without the focus, ask the desktop for attention.
void request_main_window_attention(const std::shared_ptr<platform::WindowShell>& shell, BlinkTiming timing = {});

// Counts a new alert and starts the alert thread unless one runs already
// (that one sees the new generation and blinks on). Returns whether a thread
// was started. The process ends when no thread can be created.
bool start_alert_thread(const std::shared_ptr<platform::WindowShell>& shell, BlinkTiming timing = {});

// The alert thread's body: alternates the tray image every period until the
// main window has the focus, a stop is requested, or `linger` has passed
// since the last alert; then restores the normal image and clears
// alert_thread_running.
void tray_blink_loop(platform::WindowShell& shell, std::uint64_t generation, BlinkTiming timing = {});

}  // namespace corvane::platform
