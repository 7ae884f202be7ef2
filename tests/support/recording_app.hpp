#pragma once

// The shell double of the tests: an AppHandle that records every event it is
// given (from any thread), and optionally a main window that records what is
// done to it, and the exits and restarts asked of it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "support/temp_dir.hpp"

namespace corvane::test_support {

struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};

// An event with the window label it was addressed to.
struct Delivered {
  std::string label, event, payload;
};

// A window that only counts what is asked of it.
class RecordingWindow final : public Window {
 public:
  explicit RecordingWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  void show() override {
    ++shows;
    visible = true;
  }
  void hide() override { visible = false; }
  void minimize() override { minimized = true; }
  void unminimize() override {
    minimized = false;
    ++unminimizes;
  }
  void set_focus() override { ++focuses; }
  bool is_focused() const override { return false; }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  std::string title() const override { return title_; }
  void set_title(std::string title) override { title_ = std::move(title); }
  void request_user_attention(std::optional<Attention>) override {}

  int shows = 0, unminimizes = 0, focuses = 0;
  bool visible = false, minimized = true;

 private:
  std::string label_;
  std::string title_;
};

struct RecordingAppOptions {
  // Work posted to the main thread runs at once, or waits for the loop as
  // with the real shell.
  bool post_to_loop = false;
  // A RecordingWindow labelled "main"; else there are no windows.
  bool main_window = false;
};

class RecordingApp : public AppHandle {
 public:
  using Options = RecordingAppOptions;

  explicit RecordingApp(boost::asio::any_io_executor ex, Options options = {})
      : ex_(std::move(ex)), post_to_loop_(options.post_to_loop) {
    if (options.main_window) main = std::make_shared<RecordingWindow>("main");
    hub_.set_window_sink([this](std::string_view label, std::string_view event, std::string_view payload) {
      std::lock_guard lock(mutex_);
      delivered_.push_back({std::string(label), std::string(event), std::string(payload)});
    });
  }
  explicit RecordingApp(boost::asio::io_context& io, Options options = {}) : RecordingApp(io.get_executor(), options) {}

  EventHub& events() override { return hub_; }
  std::shared_ptr<Window> window(std::string_view label) override {
    if (main && label == "main") return main;
    std::lock_guard lock(mutex_);
    for (const auto& w : others_)
      if (w->label() == label) return w;
    return nullptr;
  }
  // A further window, as the shell makes them at run time.
  std::shared_ptr<RecordingWindow> add_window(std::string label) {
    auto w = std::make_shared<RecordingWindow>(std::move(label));
    std::lock_guard lock(mutex_);
    others_.push_back(w);
    return w;
  }
  boost::asio::any_io_executor runtime() override { return ex_; }
  bool post_to_main(std::function<void()> fn) override {
    if (post_to_loop_)
      boost::asio::post(ex_, std::move(fn));
    else
      fn();
    return true;
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes.push_back(code);
  }
  void restart() override {
    std::lock_guard lock(mutex_);
    ++restarts;
  }

  std::vector<Event> all_events() const {
    std::lock_guard lock(mutex_);
    return events_of(delivered_);
  }
  std::vector<Event> take_events() {
    std::lock_guard lock(mutex_);
    return events_of(std::exchange(delivered_, {}));
  }
  std::vector<Event> events_named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : all_events())
      if (e.name == name) out.push_back(std::move(e));
    return out;
  }
  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> out;
    for (auto& e : events_named(name)) out.push_back(std::move(e.payload));
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : all_events()) out.push_back(std::move(e.name));
    return out;
  }
  // The events of that name with the window label each was addressed to.
  std::vector<Delivered> sent(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<Delivered> out;
    for (const auto& d : delivered_)
      if (d.event == event) out.push_back(d);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    delivered_.clear();
  }

  std::shared_ptr<RecordingWindow> main;
  std::vector<int> exit_codes;
  int restarts = 0;

 private:
  static std::vector<Event> events_of(const std::vector<Delivered>& list) {
    std::vector<Event> out;
    for (const auto& d : list) out.push_back({d.event, d.payload});
    return out;
  }

  boost::asio::any_io_executor ex_;
  const bool post_to_loop_;
  EventHub hub_;
  mutable std::mutex mutex_;
  std::vector<Delivered> delivered_;
  std::vector<std::shared_ptr<RecordingWindow>> others_;
};

}  // namespace corvane::test_support
