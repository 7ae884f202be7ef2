#pragma once

// The GTK main loop as the shell's main loop.

#include <functional>
#include <mutex>
#include <thread>

#include "shell/desktop.hpp"

namespace corvane::shell::gtk {

class GtkLoop final : public MainLoop {
 public:
  bool post(std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void run() override;
  void quit() override;

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  bool done_ = false;
};

}  // namespace corvane::shell::gtk
