#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace corvane::platform {

// The values the alert thread shares with the tray. Any number of threads
// may raise alerts at once; at most one alert thread runs.
struct AlertState {
  // Set when the main window is shown from the tray or by a second start;
  // cleared by every new alert.
  std::atomic<bool> alert_stop_requested{false};
  // Counts alerts, so the running alert thread sees that a newer one came in.
  std::atomic<std::uint64_t> alert_generation{0};
  // True while an alert thread runs; the thread clears it as its last step.
  std::atomic<bool> alert_thread_running{false};
};

enum class TrayImage {
  normal,
  blank,  // fully transparent: the "off" phase of a blink
};

// What the core asks of the desktop shell about the main window ("main") and
// the tray icon ("main-tray"). The shell carries the calls out on its main
// thread; they may be made from any thread and never report failures.
class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Whether the main window has the input focus; none when there is no main
  // window or the question failed.
  virtual std::optional<bool> main_window_focused() = 0;
  // Asks the desktop to draw the user's attention to the main window at the
  // critical level (urgency hint) until it comes to the front.
  virtual void request_window_attention() = 0;
  // Shows the tray icon in the given image; nothing when there is no tray.
  virtual void show_tray_image(TrayImage image) = 0;

  AlertState& alert_state() noexcept { return alerts_; }

 private:
  AlertState alerts_;
};

}  // namespace corvane::platform
