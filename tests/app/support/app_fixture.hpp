#pragma once

// Test doubles for the application layer: a temporary data folder, an
// AppState over real stores in it, and an AppHandle that records what the
// application asks of the shell.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/history/history_store.hpp"
#include "core/notes/notes_store.hpp"
#include "core/state/app_state.hpp"
#include "core/trust/trust_store.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop.hpp"
#include "support/recording_app.hpp"
#include "support/state_fixture.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {

using test_support::TempDir;

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using FakeWindow = test_support::RecordingWindow;

// Gives FakeApp its own loop before its recording base is made.
struct OwnLoop {
  boost::asio::io_context io;
};

// A shell double with its own loop and a main window; exits and restarts
// are only recorded.
struct FakeApp : OwnLoop, test_support::RecordingApp {
  FakeApp() : RecordingApp(io, {.main_window = true}) {}
};

class RecordingDesktop final : public platform::DesktopIntegration {
 public:
  void refresh_share_context_menu(const std::vector<PeerInfo>& peers) override {
    menu_refreshes.push_back(peers.size());
  }
  void remove_share_context_menu() override { ++menu_removals; }
  void create_tray_icon(AppHandle&) override { ++trays; }
  void request_attention() override { ++attention_requests; }
  void refresh_tray_texts() override { ++tray_text_refreshes; }
  void create_screenshot_overlay_later(AppHandle&) override { ++overlays; }
  void start_screenshot_hotkey(AppHandle&, const std::filesystem::path&, std::string hotkey, bool enabled) override {
    hotkeys.emplace_back(std::move(hotkey), enabled);
  }
  std::optional<std::string> native_drag_files(const std::vector<std::string>& paths) override {
    drags.push_back(paths);
    return drag_refusal;
  }

  std::vector<std::size_t> menu_refreshes;
  int menu_removals = 0, trays = 0, tray_text_refreshes = 0, overlays = 0, attention_requests = 0;
  std::vector<std::pair<std::string, bool>> hotkeys;
  std::vector<std::vector<std::string>> drags;
  std::optional<std::string> drag_refusal;
};

class FakeClipboard final : public platform::Clipboard {
 public:
  std::vector<std::string> file_paths() override { return paths; }
  std::vector<std::string> paths;
};

// A data folder with a receive folder and real stores; the history is saved
// only by hand.
struct StateFixture {
  TempDir dir;
  std::filesystem::path data = dir.path() / "data";
  std::filesystem::path receive = dir.path() / "receive";
  FakeApp app;
  std::shared_ptr<AppState> state;

  explicit StateFixture(Config config = default_config()) {
    std::filesystem::create_directories(receive);
    state = test_support::make_state(config, data, receive, app.runtime());
  }
};

}  // namespace corvane::testing
