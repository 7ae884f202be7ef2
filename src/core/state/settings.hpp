#pragma once

// What the user set for this device while it runs: the nickname, the receive
// folder, the screenshot hotkey and switches, and the share handed over from
// the file manager that waits for the front end. config.json is written from
// these values by the config store.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "records/config.hpp"
#include "records/desktop.hpp"

namespace corvane {

class Settings {
 public:
  Settings(const Config& config, std::filesystem::path receive_dir);

  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  std::string nickname() const;
  void set_nickname(std::string nickname);
  std::filesystem::path receive_dir() const;
  void set_receive_dir(std::filesystem::path dir);
  std::string screenshot_hotkey() const;
  void set_screenshot_hotkey(std::string hotkey);

  bool context_menu_enabled() const { return context_menu_enabled_.load(); }
  void set_context_menu_enabled(bool enabled) { context_menu_enabled_.store(enabled); }
  bool screenshot_enabled() const { return screenshot_enabled_.load(); }
  void set_screenshot_enabled(bool enabled) { screenshot_enabled_.store(enabled); }

  // Appends the paths when the pending share names the same device, else
  // replaces it.
  void add_pending_share(std::optional<std::string> peer_id, std::vector<std::string> paths);
  std::optional<PendingContextShare> pending_share() const;
  // The pending share when it names no device, taken out; a share for a
  // named device stays for the sender.
  std::optional<PendingContextShare> take_unaddressed_share();
  // The pending share when it names this device, taken out.
  std::optional<PendingContextShare> take_share_for(std::string_view peer_id);

 private:
  mutable std::shared_mutex nickname_mutex_;
  std::string nickname_;
  mutable std::shared_mutex receive_dir_mutex_;
  std::filesystem::path receive_dir_;
  mutable std::shared_mutex hotkey_mutex_;
  std::string screenshot_hotkey_;
  std::atomic<bool> context_menu_enabled_;
  std::atomic<bool> screenshot_enabled_;
  mutable std::mutex share_mutex_;
  std::optional<PendingContextShare> pending_share_;
};

}  // namespace corvane
