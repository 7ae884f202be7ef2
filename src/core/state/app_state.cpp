/*
 * Builds the shared state of an instance from parts its caller hands over ready made, and takes
 * two snapshots of it: the announcement record and the description of this device. Both read the
 * nickname, local address and service port anew on each call, so a change shows in the next
 * snapshot.
 */
#include "core/state/app_state.hpp"

#include "common/util/local_address.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"

namespace corvane {

// Members are initialised in the order the header declares them, whatever the order here: data_dir
// is filled before config_store and pairing read it, and clock has its default before transfers
// gets it. Moving a declaration could hand a part an unset value.
AppState::AppState(const Config& config, std::filesystem::path data_dir_, std::filesystem::path receive_dir_,
                   std::unique_ptr<HistoryStore> history_, std::unique_ptr<NotesStore> notes_,
                   std::unique_ptr<TrustStore> trust_, const boost::asio::any_io_executor& executor_)
    : self_id(config.self_id),
      data_dir(std::move(data_dir_)),
      history(std::move(history_)),
      notes(std::move(notes_)),
      trust(std::move(trust_)),
      config_store(data_dir),
      executor(executor_),
      settings(config, std::move(receive_dir_)),
      transfers(executor_, clock),
      pairing(data_dir / "pending_trust_revocations.json") {}

std::shared_ptr<AppState> new_app_state(const Config& config, std::filesystem::path data_dir,
                                        std::filesystem::path receive_dir, std::unique_ptr<HistoryStore> history,
                                        std::unique_ptr<NotesStore> notes, std::unique_ptr<TrustStore> trust,
                                        const boost::asio::any_io_executor& executor) {
  return std::make_shared<AppState>(config, std::move(data_dir), std::move(receive_dir), std::move(history),
                                    std::move(notes), std::move(trust), executor);
}

Announce AppState::build_announce() const {
  return Announce{
      .app = std::string(kAnnounceApp),
      .v = kAnnounceVersion,
      .id = self_id,
      .nickname = settings.nickname(),
      .ip = util::detect_local_ip(),
      .port = service_port.load(),
      .ts = util::now_millis(),
      .platform = std::string(kAnnouncePlatform),
  };
}

SelfInfo AppState::build_self_info() const {
  // Loaded once, so that http_port and the port inside api_base agree even when service_port
  // changes meanwhile.
  const std::uint16_t port = service_port.load();
  SelfInfo info;
  info.id = self_id;
  info.nickname = settings.nickname();
  info.ip = util::detect_local_ip();
  info.http_port = port;
  info.api_base = "http://127.0.0.1:" + std::to_string(port) + "/api";
  info.download_dir = util::path_text(settings.receive_dir());
  return info;
}

}  // namespace corvane
