#pragma once

// What the core sees of the desktop shell: windows by label, event emission,
// the runtime, the main loop, and ending or restarting the process. The shell
// implements it for the GTK window and for browser mode; tests use doubles.

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class EventHub;

enum class Attention { Informational, Critical };

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual std::string title() const = 0;
  virtual void set_title(std::string title) = 0;
  // nullopt withdraws a pending request.
  virtual void request_user_attention(std::optional<Attention> kind) = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual EventHub& events() = 0;
  // nullptr when no window has that label.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual boost::asio::any_io_executor runtime() = 0;
  // Runs fn on the main thread; false when the loop no longer takes work.
  virtual bool post_to_main(std::function<void()> fn) = 0;
  // Ends the process after the main loop has handled the request.
  virtual void exit(int code) = 0;
  // Replaces the process with a fresh start of the executable.
  virtual void restart() = 0;
};

}  // namespace corvane
