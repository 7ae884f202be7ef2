#pragma once

// A shell double with recorded events and an application state over a
// temporary data folder, for the discovery and application-command tests.

#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/state/app_state.hpp"
#include "support/recording_app.hpp"
#include "support/state_fixture.hpp"

namespace corvane::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-net-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using RecordedEvent = test_support::Event;
using TestApp = test_support::RecordingApp;

// The state, the shell double and the runtime they share. The runtime goes
// first on teardown, so the tasks it still holds end before the state.
struct StateFixture {
  TempDir dir;
  std::unique_ptr<boost::asio::io_context> io = std::make_unique<boost::asio::io_context>();
  TestApp app{io->get_executor()};
  std::shared_ptr<AppState> state;

  explicit StateFixture(std::string self_id = "self-0001", std::string nickname = "") {
    state = test_support::make_state(test_support::state_config(std::move(self_id), std::move(nickname)), dir.path(),
                                     dir.path() / "recv", io->get_executor());
  }
  ~StateFixture() {
    state.reset();
    io.reset();
  }
  StateFixture(const StateFixture&) = delete;
  StateFixture& operator=(const StateFixture&) = delete;

  // Runs the loop until `pred` holds or `timeout` passes.
  bool run_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      io->run_for(std::chrono::milliseconds(5));
      if (io->stopped()) io->restart();
    }
    return true;
  }
};

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace corvane::testing
