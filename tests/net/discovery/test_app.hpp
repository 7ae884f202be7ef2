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
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace corvane::testing {

using test_support::TempDir;
using test_support::wait_for;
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
    return test_support::wait_for(*io, pred, timeout);
  }
};

}  // namespace corvane::testing
