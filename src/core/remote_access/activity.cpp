/*
 * Packs news of remote access into records and sends them out through the app's event hub. Access
 * and download events are turned into JSON and emitted under a fixed event name, whereas an
 * activity entry goes through emit_shared_activity together with the remote state. Strings taken
 * by value are moved into the record, so a caller that still needs its own passes a copy.
 */
#include "core/remote_access/activity.hpp"

#include "common/util/time.hpp"
#include "common/util/uuid.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/remote_access/shared_roots.hpp"
#include "core/state/app_state.hpp"
#include "records/access.hpp"

namespace corvane::remote_access {

// The id and the time in milliseconds are made here, so two calls with the same arguments give two
// separate entries.
void record_activity(AppHandle& app, AppState& state, std::string peer_id, std::string peer_name, std::string kind,
                     std::string detail) {
  emit_shared_activity(state.remote, app.events(),
                       SharedActivity{.id = util::new_uuid_v4(),
                                      .peer_id = std::move(peer_id),
                                      .peer_name = std::move(peer_name),
                                      .kind = std::move(kind),
                                      .detail = std::move(detail),
                                      .ts = util::now_millis()});
}

// Gives one text per root in the same order, so an empty list of roots stays empty.
std::vector<std::string> display_roots(const std::vector<std::filesystem::path>& roots) {
  std::vector<std::string> out;
  out.reserve(roots.size());
  for (const auto& r : roots) out.push_back(display_path_string(r));
  return out;
}

// Takes the roots as file system paths and turns them into display texts on the way, so callers
// must not convert them first.
void emit_access_shared(AppHandle& app, std::string peer_id, std::string peer_name, std::string status,
                        const std::vector<std::filesystem::path>& roots) {
  app.events().emit("access-shared", access_shared_event_to_json(AccessSharedEvent{.peer_id = std::move(peer_id),
                                                                                   .peer_name = std::move(peer_name),
                                                                                   .status = std::move(status),
                                                                                   .roots = display_roots(roots)}));
}

// Unlike emit_access_shared, this takes the roots as finished texts and passes them on unchanged.
// A message of nullopt is handed to the JSON writer as it is, not replaced by an empty text.
void emit_access_state(AppHandle& app, std::string peer_id, std::string peer_name, std::string status,
                       std::vector<std::string> roots, std::optional<std::string> message) {
  app.events().emit("access-state", access_state_event_to_json(AccessStateEvent{.peer_id = std::move(peer_id),
                                                                                .peer_name = std::move(peer_name),
                                                                                .status = std::move(status),
                                                                                .roots = std::move(roots),
                                                                                .message = std::move(message)}));
}

// Sends a snapshot of a download and leaves the control unchanged. The status comes from the
// caller and is not worked out from the byte counts, so the two have to be kept in step there. The
// received count is loaded once, as it may be moving while the event is built, and the status view
// is copied so that the record owns its text.
void emit_shared_download(AppHandle& app, const SharedDownloadControl& control, std::string_view status) {
  app.events().emit("shared-download",
                    shared_download_progress_to_json(SharedDownloadProgress{.id = control.info.id,
                                                                            .peer_id = control.info.peer_id,
                                                                            .peer_name = control.info.peer_name,
                                                                            .file_name = control.info.file_name,
                                                                            .total = control.info.total,
                                                                            .received = control.received.load(),
                                                                            .status = std::string(status)}));
}

}  // namespace corvane::remote_access
