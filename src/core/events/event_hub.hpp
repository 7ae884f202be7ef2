#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

// The application's event system: core code emits a named event with its
// payload as JSON text; listeners in the core hear it by name, and the window
// sink (the shell) delivers it to the front end.
class EventHub {
 public:
  using Handler = std::function<void(std::string_view payload_json)>;
  // label empty: every window.
  using WindowSink = std::function<void(std::string_view label, std::string_view event, std::string_view payload_json)>;

  void listen(std::string event, Handler handler);
  void set_window_sink(WindowSink sink);

  // Emits to every window and to the core listeners of `event`.
  void emit(std::string_view event, std::string_view payload_json);
  // Emits to the windows of one label only (core listeners still hear it).
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json);

 private:
  void dispatch(std::string_view label, std::string_view event, std::string_view payload_json);

  std::shared_mutex mutex_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Handler>>> listeners_;
  std::shared_ptr<WindowSink> sink_;
};

}  // namespace corvane
