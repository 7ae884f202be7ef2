/*
 * Blinks the tray from one detached thread while alerts are fresh. Raising an alert bumps a
 * generation counter in the shell's shared alert state, and a running thread that sees the new
 * number extends its deadline, so no second thread is needed.
 */
#include "platform/attention.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace corvane::platform {

using platform::TrayImage;
using platform::WindowShell;
using Clock = std::chrono::steady_clock;

void tray_blink_loop(WindowShell& shell, std::uint64_t generation, BlinkTiming timing) {
  platform::AlertState& a = shell.alert_state();
  std::uint64_t seen = generation;
  Clock::time_point deadline = Clock::now() + timing.linger;
  for (;;) {
    bool blank = false;
    for (;;) {
      std::uint64_t current = a.alert_generation.load();
      if (current != seen) {
        // With the default linger of 8 s, an alert noticed 5 s into the blinking moves its end to
        // 13 s.
        deadline = Clock::now() + timing.linger;
        seen = current;
      }
      if (a.alert_stop_requested.load() || Clock::now() >= deadline || shell.main_window_focused() == true) break;
      shell.show_tray_image(blank ? TrayImage::blank : TrayImage::normal);
      blank = !blank;
      std::this_thread::sleep_for(timing.period);
    }
    shell.show_tray_image(TrayImage::normal);
    // Cleared before the generation is read again: start_alert_thread counts first and tests the
    // flag second, so one side always notices a late alert.
    a.alert_thread_running.store(false);
    // An alert raised after the last pass found this thread still running
    // and left the blinking to it; take it up again unless a new thread has.
    if (a.alert_generation.load() == seen) return;
    if (a.alert_thread_running.exchange(true)) return;
  }
}

bool start_alert_thread(const std::shared_ptr<WindowShell>& shell, BlinkTiming timing) {
  platform::AlertState& a = shell->alert_state();
  a.alert_stop_requested.store(false);
  std::uint64_t g = a.alert_generation.fetch_add(1) + 1;
  if (a.alert_thread_running.exchange(true)) return false;
  try {
    // The thread's own shared_ptr keeps the shell alive while it blinks.
    std::thread([shell, g, timing] { tray_blink_loop(*shell, g, timing); }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "[corvane] 无法创建提醒线程：%s\n", e.what());
    std::abort();
  }
  return true;
}

void request_main_window_attention(const std::shared_ptr<WindowShell>& shell, BlinkTiming timing) {
  start_alert_thread(shell, timing);
  std::optional<bool> focused = shell->main_window_focused();
  // An empty value means there is no main window to ask attention for.
  if (!focused || *focused) return;
  shell->request_window_attention();
}

}  // namespace corvane::platform
