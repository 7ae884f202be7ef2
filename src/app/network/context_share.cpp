/*
 * Delivers a pending share that names a device. It first looks at the share without removing it,
 * so that an unknown peer leaves it waiting in the settings, and takes it only once the peer is
 * found.
 */
#include "app/network/context_share.hpp"

#include <iostream>

#include "common/util/uuid.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/state/app_state.hpp"
#include "records/desktop.hpp"

namespace corvane {

void send_addressed_share(AppHandle& app, const std::shared_ptr<AppState>& state, const sender::UploadSpawner& spawn) {
  const auto pending = state->settings.pending_share();
  if (!pending || !pending->peer_id) return;
  const auto peer = sender::find_peer(state->peers, *pending->peer_id);
  if (!peer) return;
  auto share = state->settings.take_share_for(peer->id);
  if (!share) return;
  auto sent = sender::send_file_batch(app, state, *peer, share->paths, util::new_uuid_v4(), spawn);
  if (!sent) {
    std::cerr << "[corvane] file manager share to " << peer->id << ": " << sent.error() << '\n';
    return;
  }
  // The paths can be moved out only now, because send_file_batch above reads them.
  app.events().emit("context-share-sent",
                    context_share_sent_to_json({peer->id, peer->nickname, std::move(share->paths)}));
}

}  // namespace corvane
