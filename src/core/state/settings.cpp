/*
 * Keeps the settings that can change while the program runs, starting from the loaded config. Each
 * text has its own reader-writer lock, so readers of one value never wait for a writer of another,
 * and getters hand out copies made under that lock. The pending share goes in through
 * add_pending_share and leaves through one of the two take methods. Each take checks and empties
 * the slot under one lock, so two callers cannot both receive the same share.
 */
#include "core/state/settings.hpp"

#include <utility>

namespace corvane {

Settings::Settings(const Config& config, std::filesystem::path receive_dir)
    : nickname_(config.nickname),
      receive_dir_(std::move(receive_dir)),
      screenshot_hotkey_(config.screenshot_hotkey),
      context_menu_enabled_(config.context_menu),
      screenshot_enabled_(config.screenshot_enabled) {}

std::string Settings::nickname() const {
  std::shared_lock lock(nickname_mutex_);
  return nickname_;
}

void Settings::set_nickname(std::string nickname) {
  std::unique_lock lock(nickname_mutex_);
  nickname_ = std::move(nickname);
}

std::filesystem::path Settings::receive_dir() const {
  std::shared_lock lock(receive_dir_mutex_);
  return receive_dir_;
}

void Settings::set_receive_dir(std::filesystem::path dir) {
  std::unique_lock lock(receive_dir_mutex_);
  receive_dir_ = std::move(dir);
}

std::string Settings::screenshot_hotkey() const {
  std::shared_lock lock(hotkey_mutex_);
  return screenshot_hotkey_;
}

void Settings::set_screenshot_hotkey(std::string hotkey) {
  std::unique_lock lock(hotkey_mutex_);
  screenshot_hotkey_ = std::move(hotkey);
}

void Settings::add_pending_share(std::optional<std::string> peer_id, std::vector<std::string> paths) {
  std::lock_guard lock(share_mutex_);
  // Two shares without a device also compare equal and merge: paths [a] followed by [b] become [a,
  // b]. A share for another device drops the paths still waiting.
  if (pending_share_ && pending_share_->peer_id == peer_id) {
    pending_share_->paths.insert(pending_share_->paths.end(), paths.begin(), paths.end());
  } else {
    pending_share_ = PendingContextShare{std::move(peer_id), std::move(paths)};
  }
}

std::optional<PendingContextShare> Settings::pending_share() const {
  std::lock_guard lock(share_mutex_);
  return pending_share_;
}

std::optional<PendingContextShare> Settings::take_unaddressed_share() {
  std::lock_guard lock(share_mutex_);
  if (!pending_share_ || pending_share_->peer_id) return std::nullopt;
  return std::exchange(pending_share_, std::nullopt);
}

std::optional<PendingContextShare> Settings::take_share_for(std::string_view peer_id) {
  std::lock_guard lock(share_mutex_);
  // An empty peer_id differs from every text, so an unaddressed share stays put here.
  if (!pending_share_ || pending_share_->peer_id != peer_id) return std::nullopt;
  return std::exchange(pending_share_, std::nullopt);
}

}  // namespace corvane
