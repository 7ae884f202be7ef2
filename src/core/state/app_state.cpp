#include "core/state/app_state.hpp"

#include <algorithm>

#include "common/json/record.hpp"
#include "common/util/atomic_file.hpp"
#include "common/util/files.hpp"
#include "common/util/local_address.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "core/events/event_hub.hpp"

namespace corvane {

namespace {
constexpr std::size_t kMaxSharedActivity = 300;
constexpr std::int64_t kSharedActivityRepeatMs = 1500;
}  // namespace

std::unordered_set<std::string> load_pending_trust_revocations(const std::filesystem::path& path) {
  auto text = util::read_whole_file(path);
  if (!text) {
    if (!text.error().missing) util::set_aside_unreadable(path, text.error().message, "没有待发送的撤销");
    return {};
  }
  auto ids = json::read<std::vector<std::string>>(*text);
  if (!ids) {
    util::set_aside_unreadable(path, ids.error().message, "没有待发送的撤销");
    return {};
  }
  return {ids->begin(), ids->end()};
}

AppState::AppState(const Config& config, std::filesystem::path data_dir_, std::filesystem::path receive_dir_,
                   std::unique_ptr<HistoryStore> history_, std::unique_ptr<NotesStore> notes_,
                   std::unique_ptr<TrustStore> trust_, const boost::asio::any_io_executor& executor_)
    : self_id(config.self_id),
      data_dir(std::move(data_dir_)),
      history(std::move(history_)),
      notes(std::move(notes_)),
      trust(std::move(trust_)),
      config_store(data_dir),
      revocations_path(data_dir / "pending_trust_revocations.json"),
      upload_slots(executor_, kUploadSlots),
      context_menu_enabled(config.context_menu),
      screenshot_enabled(config.screenshot_enabled),
      executor(executor_) {
  nickname.value = config.nickname;
  receive_dir.value = std::move(receive_dir_);
  screenshot_hotkey.value = config.screenshot_hotkey;
  pending_trust_revocations.value = load_pending_trust_revocations(revocations_path);
}

std::shared_ptr<AppState> new_app_state(const Config& config, std::filesystem::path data_dir,
                                        std::filesystem::path receive_dir, std::unique_ptr<HistoryStore> history,
                                        std::unique_ptr<NotesStore> notes, std::unique_ptr<TrustStore> trust,
                                        const boost::asio::any_io_executor& executor) {
  return std::make_shared<AppState>(config, std::move(data_dir), std::move(receive_dir), std::move(history),
                                    std::move(notes), std::move(trust), executor);
}

std::string AppState::current_nickname() const {
  std::shared_lock lock(nickname.mutex);
  return nickname.value;
}

std::filesystem::path AppState::current_receive_dir() const {
  std::shared_lock lock(receive_dir.mutex);
  return receive_dir.value;
}

std::shared_ptr<SendControl> AppState::register_send_control(const std::string& id) {
  auto control = std::make_shared<SendControl>(executor);
  std::lock_guard lock(send_controls.mutex);
  send_controls.value[id] = control;
  return control;
}

std::shared_ptr<SendControl> AppState::send_control_for(const std::string& id) const {
  std::lock_guard lock(send_controls.mutex);
  auto it = send_controls.value.find(id);
  return it == send_controls.value.end() ? nullptr : it->second;
}

void AppState::remove_send_control(const std::string& id) {
  std::lock_guard lock(send_controls.mutex);
  send_controls.value.erase(id);
}

void AppState::remove_send_control_if(const std::string& id, const SendControl* control) {
  std::lock_guard lock(send_controls.mutex);
  auto it = send_controls.value.find(id);
  if (it != send_controls.value.end() && it->second.get() == control) send_controls.value.erase(it);
}

void AppState::mark_transfer_cancelled(const std::string& id) {
  std::lock_guard lock(cancelled_transfers.mutex);
  cancelled_transfers.value.insert(id);
}

bool AppState::is_transfer_cancelled(const std::string& id) const {
  std::lock_guard lock(cancelled_transfers.mutex);
  return cancelled_transfers.value.contains(id);
}

void AppState::clear_transfer_cancelled(const std::string& id) {
  std::lock_guard lock(cancelled_transfers.mutex);
  cancelled_transfers.value.erase(id);
}

void AppState::set_receive_paused_flag(const std::string& id, bool paused) {
  std::lock_guard lock(paused_receives.mutex);
  if (paused)
    paused_receives.value.insert(id);
  else
    paused_receives.value.erase(id);
}

bool AppState::is_receive_paused(const std::string& id) const {
  std::lock_guard lock(paused_receives.mutex);
  return paused_receives.value.contains(id);
}

void AppState::touch_receive_activity(const std::string& id) {
  const auto now = clock();
  std::lock_guard lock(receive_activity.mutex);
  receive_activity.value[id] = now;
}

std::optional<AppState::Clock::duration> AppState::receive_idle_time(const std::string& id) const {
  const auto now = clock();
  std::lock_guard lock(receive_activity.mutex);
  auto it = receive_activity.value.find(id);
  if (it == receive_activity.value.end()) return std::nullopt;
  return now - it->second;
}

void AppState::clear_receive_activity(const std::string& id) {
  std::lock_guard lock(receive_activity.mutex);
  receive_activity.value.erase(id);
}

bool AppState::try_begin_pending_flush(const std::string& peer_id) {
  std::lock_guard lock(pending_flush.mutex);
  return pending_flush.value.insert(peer_id).second;
}

void AppState::end_pending_flush(const std::string& peer_id) {
  std::lock_guard lock(pending_flush.mutex);
  pending_flush.value.erase(peer_id);
}

bool AppState::claim_recent_message_id(const std::optional<std::string>& id) {
  if (!id || id->empty()) return true;
  const auto now = clock();
  std::lock_guard lock(recent_message_ids.mutex);
  std::erase_if(recent_message_ids.value, [&](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >= kRecentMessageWindow;
  });
  return recent_message_ids.value.emplace(*id, now).second;
}

bool AppState::has_pending_trust_revocation(const std::string& peer_id) const {
  std::lock_guard lock(pending_trust_revocations.mutex);
  return pending_trust_revocations.value.contains(peer_id);
}

void AppState::add_pending_trust_revocation(const std::string& peer_id) {
  bool added;
  {
    std::lock_guard lock(pending_trust_revocations.mutex);
    added = pending_trust_revocations.value.insert(peer_id).second;
  }
  if (added) save_pending_trust_revocations();
}

void AppState::remove_pending_trust_revocation(const std::string& peer_id) {
  bool removed;
  {
    std::lock_guard lock(pending_trust_revocations.mutex);
    removed = pending_trust_revocations.value.erase(peer_id) > 0;
  }
  if (removed) save_pending_trust_revocations();
}

void AppState::save_pending_trust_revocations() const {
  std::lock_guard save_lock(revocations_save_mutex);
  std::vector<std::string> ids;
  {
    std::lock_guard lock(pending_trust_revocations.mutex);
    ids.assign(pending_trust_revocations.value.begin(), pending_trust_revocations.value.end());
  }
  std::sort(ids.begin(), ids.end());
  (void)util::write_file_atomic(revocations_path, json::to_pretty_json(ids));
}

Announce AppState::build_announce() const {
  return Announce{
      .app = std::string(kAnnounceApp),
      .v = kAnnounceVersion,
      .id = self_id,
      .nickname = current_nickname(),
      .ip = util::detect_local_ip(),
      .port = service_port.load(),
      .ts = util::now_millis(),
      .platform = std::string(kAnnouncePlatform),
  };
}

SelfInfo AppState::build_self_info() const {
  const std::uint16_t port = service_port.load();
  SelfInfo info;
  info.id = self_id;
  info.nickname = current_nickname();
  info.ip = util::detect_local_ip();
  info.http_port = port;
  info.api_base = "http://127.0.0.1:" + std::to_string(port) + "/api";
  info.download_dir = util::path_text(current_receive_dir());
  return info;
}

void emit_shared_activity(AppState& state, EventHub& events, SharedActivity activity) {
  {
    std::lock_guard lock(state.shared_activity.mutex);
    auto& queue = state.shared_activity.value;
    if (!queue.empty()) {
      const auto& last = queue.back();
      if (last.peer_id == activity.peer_id && last.kind == activity.kind && last.detail == activity.detail &&
          activity.ts - last.ts < kSharedActivityRepeatMs) {
        return;
      }
    }
    queue.push_back(activity);
    while (queue.size() > kMaxSharedActivity) queue.pop_front();
  }
  events.emit("shared-activity", json::to_json(activity));
}

}  // namespace corvane
