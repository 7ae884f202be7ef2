#pragma once

// The one shared state of a running instance, built once at set-up and shared
// by every command, handler and task. Each table has its own lock, taken only
// for in-memory work and never two at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/runtime/wake.hpp"
#include "core/config/config_store.hpp"
#include "core/history/history_store.hpp"
#include "core/notes/notes_store.hpp"
#include "core/state/send_control.hpp"
#include "core/trust/trust_store.hpp"
#include "records/access.hpp"
#include "records/access_state.hpp"
#include "records/config.hpp"
#include "records/desktop.hpp"
#include "records/discovery.hpp"
#include "records/trust.hpp"

namespace corvane {

class EventHub;

// Live controls of remote and shared downloads, owned by remote access.
struct RemoteDownloadControl;
struct SharedDownloadControl;

// Settings of the two HTTP clients; the network layer builds its clients from them.
struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{8000};
  // Longest wait for the next data of a response; none: no limit.
  std::optional<std::chrono::milliseconds> read_timeout;
  bool use_proxy = true;
};

inline constexpr std::uint16_t kDefaultServicePort = 47811;
inline constexpr std::uint16_t kDiscoveryPort = 47810;
inline constexpr std::size_t kUploadSlots = 4;
// An incoming message id seen again within this time is a duplicate.
inline constexpr std::chrono::seconds kRecentMessageWindow{600};

template <class V>
struct Locked {
  mutable std::mutex mutex;
  V value;
};

template <class V>
struct Shared {
  mutable std::shared_mutex mutex;
  V value;
};

struct AppState {
  using Clock = std::chrono::steady_clock;

  AppState(const Config& config, std::filesystem::path data_dir, std::filesystem::path receive_dir,
           std::unique_ptr<HistoryStore> history, std::unique_ptr<NotesStore> notes, std::unique_ptr<TrustStore> trust,
           const boost::asio::any_io_executor& executor);

  const std::string self_id;
  Shared<std::string> nickname;
  Locked<std::unordered_map<std::string, PeerInfo>> peers;
  const HttpClientSettings peer_client{};
  const HttpClientSettings transfer_client{std::chrono::milliseconds(8000), std::chrono::milliseconds(60000), false};
  const std::filesystem::path data_dir;
  Shared<std::filesystem::path> receive_dir;
  Shared<std::string> screenshot_hotkey;
  Locked<std::optional<PendingContextShare>> pending_share;
  const std::unique_ptr<HistoryStore> history;
  const std::unique_ptr<NotesStore> notes;
  const std::unique_ptr<TrustStore> trust;
  // Serialises every save of config.json.
  ConfigStore config_store;
  Locked<std::unordered_map<std::string, TrustRequestPayload>> pending_trust_requests;
  Locked<std::optional<OutgoingPairing>> outgoing_pairing;
  Locked<std::unordered_map<std::string, PendingAccessRequest>> pending_access_requests;
  Locked<std::unordered_map<std::string, OutgoingAccessRequest>> outgoing_access_requests;
  Locked<std::unordered_map<std::string, GrantedSession>> granted_sessions;
  Locked<std::unordered_map<std::string, RemoteSession>> remote_sessions;
  Locked<std::unordered_map<std::string, std::shared_ptr<RemoteDownloadControl>>> remote_downloads;
  Locked<std::unordered_map<std::string, std::shared_ptr<SharedDownloadControl>>> shared_downloads;
  Locked<std::deque<SharedActivity>> shared_activity;
  Locked<std::unordered_set<std::string>> pending_trust_revocations;
  const std::filesystem::path revocations_path;
  // One writer of the revocations file at a time, so the file never ends
  // older than the set that was saved last.
  mutable std::mutex revocations_save_mutex;
  Locked<std::unordered_set<std::string>> cancelled_transfers;
  Locked<std::unordered_set<std::string>> paused_receives;
  Locked<std::unordered_map<std::string, Clock::time_point>> receive_activity;
  Locked<std::unordered_map<std::string, std::shared_ptr<SendControl>>> send_controls;
  runtime::Semaphore upload_slots;
  Locked<std::unordered_set<std::string>> pending_flush;
  Locked<std::unordered_map<std::string, Clock::time_point>> recent_message_ids;
  std::atomic<std::uint16_t> service_port{kDefaultServicePort};
  const std::uint16_t discovery_port = kDiscoveryPort;
  std::atomic<bool> started{false};
  std::atomic<bool> context_menu_enabled;
  std::atomic<bool> screenshot_enabled;

  // Injectable for tests of the time-based tables.
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
  const boost::asio::any_io_executor executor;

  std::string current_nickname() const;
  std::filesystem::path current_receive_dir() const;

  std::shared_ptr<SendControl> register_send_control(const std::string& id);
  std::shared_ptr<SendControl> send_control_for(const std::string& id) const;
  void remove_send_control(const std::string& id);
  // Removes the id's control only while it is still `control`, so a finishing
  // task never drops the control of the task that replaced it.
  void remove_send_control_if(const std::string& id, const SendControl* control);

  void mark_transfer_cancelled(const std::string& id);
  bool is_transfer_cancelled(const std::string& id) const;
  void clear_transfer_cancelled(const std::string& id);

  void set_receive_paused_flag(const std::string& id, bool paused);
  bool is_receive_paused(const std::string& id) const;

  void touch_receive_activity(const std::string& id);
  std::optional<Clock::duration> receive_idle_time(const std::string& id) const;
  void clear_receive_activity(const std::string& id);

  bool try_begin_pending_flush(const std::string& peer_id);
  void end_pending_flush(const std::string& peer_id);

  // False when the id was seen within the last 600 s; an absent or empty id
  // always passes.
  bool claim_recent_message_id(const std::optional<std::string>& id);

  bool has_pending_trust_revocation(const std::string& peer_id) const;
  void add_pending_trust_revocation(const std::string& peer_id);
  void remove_pending_trust_revocation(const std::string& peer_id);
  void save_pending_trust_revocations() const;

  Announce build_announce() const;
  SelfInfo build_self_info() const;
};

std::shared_ptr<AppState> new_app_state(const Config& config, std::filesystem::path data_dir,
                                        std::filesystem::path receive_dir, std::unique_ptr<HistoryStore> history,
                                        std::unique_ptr<NotesStore> notes, std::unique_ptr<TrustStore> trust,
                                        const boost::asio::any_io_executor& executor);

// Appends to the recent shared activity and emits "shared-activity"; a repeat
// of the newest entry within 1,500 ms is skipped, and at most 300 are kept.
void emit_shared_activity(AppState& state, EventHub& events, SharedActivity activity);

// Reads pending_trust_revocations.json: a JSON array of strings; anything else
// gives an empty set (an unreadable file is set aside first).
std::unordered_set<std::string> load_pending_trust_revocations(const std::filesystem::path& path);

}  // namespace corvane
