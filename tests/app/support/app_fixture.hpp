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
#include "support/state_fixture.hpp"

namespace corvane::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-app-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Tests may leave folders without permissions behind.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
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

// An AppHandle whose exit and restart are only recorded.
class FakeApp final : public AppHandle {
 public:
  FakeApp() : main(std::make_shared<FakeWindow>("main")) {
    hub.set_window_sink([this](std::string_view label, std::string_view event, std::string_view payload) {
      std::lock_guard lock(mutex);
      delivered.push_back({std::string(label), std::string(event), std::string(payload)});
    });
  }
  EventHub& events() override { return hub; }
  std::shared_ptr<Window> window(std::string_view label) override {
    return label == "main" ? std::static_pointer_cast<Window>(main) : nullptr;
  }
  boost::asio::any_io_executor runtime() override { return io.get_executor(); }
  bool post_to_main(std::function<void()> fn) override {
    fn();
    return true;
  }
  void exit(int code) override { exit_codes.push_back(code); }
  void restart() override { ++restarts; }

  struct Delivered {
    std::string label, event, payload;
  };
  std::vector<Delivered> sent(std::string_view event) {
    std::lock_guard lock(mutex);
    std::vector<Delivered> out;
    for (const auto& d : delivered)
      if (d.event == event) out.push_back(d);
    return out;
  }

  boost::asio::io_context io;
  EventHub hub;
  std::shared_ptr<FakeWindow> main;
  std::vector<int> exit_codes;
  int restarts = 0;
  std::mutex mutex;
  std::vector<Delivered> delivered;
};

class RecordingDesktop final : public platform::DesktopIntegration {
 public:
  void refresh_share_context_menu(const std::vector<PeerInfo>& peers) override {
    menu_refreshes.push_back(peers.size());
  }
  void remove_share_context_menu() override { ++menu_removals; }
  void create_tray_icon(AppHandle&) override { ++trays; }
  void refresh_tray_texts() override { ++tray_text_refreshes; }
  void clean_drag_temp_folders(AppHandle&, const std::filesystem::path&) override { ++drag_cleanups; }
  void create_screenshot_overlay_later(AppHandle&) override { ++overlays; }
  void start_screenshot_hotkey(AppHandle&, const std::filesystem::path&, std::string hotkey, bool enabled) override {
    hotkeys.emplace_back(std::move(hotkey), enabled);
  }

  std::vector<std::size_t> menu_refreshes;
  int menu_removals = 0, trays = 0, tray_text_refreshes = 0, drag_cleanups = 0, overlays = 0;
  std::vector<std::pair<std::string, bool>> hotkeys;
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
