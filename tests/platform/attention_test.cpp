/*
 * Drives the tray alert thread through a fake window shell and checks when it starts, how long it
 * blinks and what ends it. Each start call raises a generation counter, but a running thread is
 * reused instead of doubled. The tests watch the shared atomic alert state and the tray images the
 * fake records, polling with wait_for because the blinking happens on another thread. Focus, a
 * stop request or the linger running out ends a run.
 */
#include "platform/attention.hpp"

#include <gtest/gtest.h>

#include "common/util/test_support.hpp"
#include "platform/fake_window.hpp"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using corvane::testing::wait_for;
using platform::FakeWindowShell;
using platform::TrayImage;

// The linger is 60 periods long, so a run shows many blinks yet ends quickly.
constexpr BlinkTiming kFast{.period = 5ms, .linger = 300ms};

class Alerts : public ::testing::Test {
 protected:
  void TearDown() override {
    // Let the alert thread finish before the next test.
    shell_->set_focused(true);
    EXPECT_TRUE(wait_for([&] { return !running(); }));
  }
  bool running() { return shell_->alert_state().alert_thread_running.load(); }

  std::shared_ptr<FakeWindowShell> shell_ = std::make_shared<FakeWindowShell>();
};

TEST_F(Alerts, BurstOfAlertsStartsOneThread) {
  EXPECT_TRUE(start_alert_thread(shell_, kFast));
  EXPECT_FALSE(start_alert_thread(shell_, kFast));
  EXPECT_FALSE(start_alert_thread(shell_, kFast));
  // Refused calls count too: three calls give generation 3 although one thread started.
  EXPECT_EQ(shell_->alert_state().alert_generation.load(), 3u);
  EXPECT_TRUE(running());
}

TEST_F(Alerts, BlinksUntilLingerAfterTheLastAlertThenRestores) {
  auto start = std::chrono::steady_clock::now();
  start_alert_thread(shell_, kFast);
  // The second alert comes at about 200 ms and the check at 350 ms, between the first deadline of
  // 300 ms and the renewed one near 500 ms.
  std::this_thread::sleep_for(kFast.linger * 2 / 3);
  start_alert_thread(shell_, kFast);
  // Past the first alert's deadline, the second one keeps it going.
  std::this_thread::sleep_until(start + kFast.linger * 7 / 6);
  EXPECT_TRUE(running());
  ASSERT_TRUE(wait_for([&] { return !running(); }));

  auto images = shell_->tray_images();
  ASSERT_GE(images.size(), 3u);
  EXPECT_EQ(images.front(), TrayImage::normal);
  EXPECT_EQ(images.back(), TrayImage::normal);
  // The last image is left out because the closing restore may repeat a normal image already
  // showing.
  for (std::size_t i = 1; i + 1 < images.size(); ++i) EXPECT_NE(images[i], images[i - 1]) << "at " << i;
}

TEST_F(Alerts, FocusOrStopEndsTheBlinking) {
  // With a 60 s linger, the deadline cannot be what ends the run.
  start_alert_thread(shell_, {.period = 5ms, .linger = 60s});
  ASSERT_TRUE(wait_for([&] { return shell_->tray_images().size() >= 2; }));
  shell_->set_focused(true);
  ASSERT_TRUE(wait_for([&] { return !running(); }));
  EXPECT_EQ(shell_->tray_images().back(), TrayImage::normal);

  shell_->set_focused(false);
  start_alert_thread(shell_, {.period = 5ms, .linger = 60s});
  ASSERT_TRUE(wait_for([&] { return shell_->tray_images().size() >= 6; }));
  shell_->alert_state().alert_stop_requested.store(true);
  ASSERT_TRUE(wait_for([&] { return !running(); }));
  EXPECT_EQ(shell_->tray_images().back(), TrayImage::normal);

  // A new alert clears the stop request.
  EXPECT_TRUE(start_alert_thread(shell_, kFast));
  EXPECT_FALSE(shell_->alert_state().alert_stop_requested.load());
}

TEST_F(Alerts, AlertDuringTheLastPassIsNotLost) {
  shell_->set_focused(true);  // the first pass ends the blinking ...
  // Stays -1 until the hook has run, then holds 0 or 1 for the result of its start call.
  std::atomic<int> started_in_hook{-1};
  shell_->on_next_focus_query([&] {
    // ... while a new alert comes in; it finds the thread still running.
    started_in_hook = start_alert_thread(shell_, kFast) ? 1 : 0;
    shell_->set_focused(false);
  });
  start_alert_thread(shell_, kFast);
  ASSERT_TRUE(wait_for([&] { return started_in_hook.load() >= 0; }));
  EXPECT_EQ(started_in_hook.load(), 0);
  // The thread takes the new alert up instead of leaving it unblinked.
  EXPECT_TRUE(wait_for([&] { return shell_->tray_images().size() >= 4; }));
}

TEST_F(Alerts, AttentionOnlyForAnUnfocusedWindow) {
  struct Case {
    std::optional<bool> focused;
    int requests;
  };
  // Unknown focus (nullopt) requests no attention, just like a focused window, yet the alert is
  // still counted.
  for (Case c : {Case{false, 1}, Case{true, 0}, Case{std::nullopt, 0}}) {
    auto shell = std::make_shared<FakeWindowShell>();
    shell->set_focused(c.focused);
    request_main_window_attention(shell, kFast);
    EXPECT_EQ(shell->attention_requests(), c.requests);
    EXPECT_EQ(shell->alert_state().alert_generation.load(), 1u);
    // TearDown only handles the fixture's shell, so this local one has to end its own thread.
    shell->set_focused(true);
    EXPECT_TRUE(wait_for([&] { return !shell->alert_state().alert_thread_running.load(); }));
  }
}

}  // namespace
}  // namespace corvane::platform
