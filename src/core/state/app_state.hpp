#pragma once

// The one shared state of a running instance, built once at set-up and shared
// by every command, handler and task. It is made of owned parts, each keeping
// its tables behind its own locks, taken only for in-memory work and never
// two at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/crypto/signing_key.hpp"
#include "core/config/config_store.hpp"
#include "core/history/history_store.hpp"
#include "core/notes/notes_store.hpp"
#include "core/state/pairing.hpp"
#include "core/state/peers.hpp"
#include "core/state/remote_access_state.hpp"
#include "core/state/settings.hpp"
#include "core/state/transfers.hpp"
#include "core/trust/trust_store.hpp"
#include "records/config.hpp"
#include "records/discovery.hpp"

namespace corvane {

inline constexpr std::uint16_t kDefaultServicePort = 47811;
inline constexpr std::uint16_t kDiscoveryPort = 47810;

struct AppState {
  using Clock = Transfers::Clock;

  AppState(const Config& config, std::filesystem::path data_dir, std::filesystem::path receive_dir,
           std::unique_ptr<HistoryStore> history, std::unique_ptr<NotesStore> notes, std::unique_ptr<TrustStore> trust,
           const boost::asio::any_io_executor& executor);

  const std::string self_id;
  const std::filesystem::path data_dir;
  const std::unique_ptr<HistoryStore> history;
  const std::unique_ptr<NotesStore> notes;
  const std::unique_ptr<TrustStore> trust;
  // Serialises every save of config.json.
  ConfigStore config_store;
  std::atomic<std::uint16_t> service_port{kDefaultServicePort};
  const std::uint16_t discovery_port = kDiscoveryPort;
  std::atomic<bool> started{false};

  // Injectable for tests of the time-based tables; declared before the parts
  // that read it.
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
  const boost::asio::any_io_executor executor;

  // The device's signing key, set once at set-up before anything runs; none
  // when the key file is unusable, and then nothing is signed.
  std::shared_ptr<const crypto::SigningKey> signing_key;

  Settings settings;
  Peers peers;
  Transfers transfers;
  Pairing pairing;
  RemoteAccess remote;

  Announce build_announce() const;
  SelfInfo build_self_info() const;
};

std::shared_ptr<AppState> new_app_state(const Config& config, std::filesystem::path data_dir,
                                        std::filesystem::path receive_dir, std::unique_ptr<HistoryStore> history,
                                        std::unique_ptr<NotesStore> notes, std::unique_ptr<TrustStore> trust,
                                        const boost::asio::any_io_executor& executor);

}  // namespace corvane
