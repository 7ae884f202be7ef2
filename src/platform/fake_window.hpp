#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/window.hpp"

namespace corvane::platform {

// A WindowShell for tests: the focus answer is set by the test, every call is
// recorded, and a hook may run inside the focus query.
class FakeWindowShell final : public WindowShell {
 public:
  std::optional<bool> main_window_focused() override {
    std::function<void()> hook;
    std::optional<bool> answer;
    {
      std::lock_guard lock(mutex_);
      ++focus_queries_;
      answer = focused_;
      hook = std::exchange(on_focus_query_, nullptr);
    }
    if (hook) hook();
    return answer;
  }

  void request_window_attention() override {
    std::lock_guard lock(mutex_);
    ++attention_requests_;
  }

  void show_tray_image(TrayImage image) override {
    std::lock_guard lock(mutex_);
    tray_images_.push_back(image);
  }

  // none: no main window.
  void set_focused(std::optional<bool> focused) {
    std::lock_guard lock(mutex_);
    focused_ = focused;
  }
  // Runs once, inside the next focus query, before its answer is returned.
  void on_next_focus_query(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_focus_query_ = std::move(hook);
  }

  int attention_requests() const {
    std::lock_guard lock(mutex_);
    return attention_requests_;
  }
  int focus_queries() const {
    std::lock_guard lock(mutex_);
    return focus_queries_;
  }
  std::vector<TrayImage> tray_images() const {
    std::lock_guard lock(mutex_);
    return tray_images_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<bool> focused_ = false;
  std::function<void()> on_focus_query_;
  int attention_requests_ = 0;
  int focus_queries_ = 0;
  std::vector<TrayImage> tray_images_;
};

}  // namespace corvane::platform
