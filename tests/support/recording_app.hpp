#pragma once

// What many tests share: a temporary folder and a shell double that records
// every event it is given, on the executor the test runs.

#include <unistd.h>

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"

namespace corvane::test_support {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    static int counter = 0;
    path = std::filesystem::temp_directory_path() /
           ("corvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};

// An AppHandle without windows whose events are kept for the test; work
// posted to the main thread runs at once.
class RecordingApp final : public AppHandle {
 public:
  explicit RecordingApp(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {
    hub_.set_window_sink([this](std::string_view, std::string_view event, std::string_view payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), std::string(payload)});
    });
  }
  EventHub& events() override { return hub_; }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  boost::asio::any_io_executor runtime() override { return ex_; }
  bool post_to_main(std::function<void()> fn) override {
    fn();
    return true;
  }
  void exit(int) override {}
  void restart() override {}

  std::vector<Event> all_events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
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
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  boost::asio::any_io_executor ex_;
  EventHub hub_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace corvane::test_support
