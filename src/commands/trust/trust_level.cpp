/*
 * Changes the trust level of one device and carries out what follows from it. The new level is
 * stored first; Trusted then just cancels a waiting revocation, while None also starts telling the
 * peer, or queues its id, and ends its access sessions. The command answers with the updated list
 * without waiting for the peer.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <optional>

#include "commands/trust/revocation.hpp"
#include "commands/trust/trust_commands.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/text.hpp"
#include "core/app/app_handle.hpp"
#include "core/remote_access/end_sessions.hpp"
#include "core/state/app_state.hpp"
#include "records/trust.hpp"

namespace corvane::commands {

namespace asio = boost::asio;

asio::awaitable<CommandResult> set_trust_level(CommandContext ctx, std::string peer_id, std::string nickname,
                                               TrustLevel level, std::shared_ptr<const PeerPoster> poster) {
  auto& state = *ctx.state;
  const std::string id(util::trim_white_space(peer_id));
  if (id.empty()) co_return std::unexpected(i18n::translate("backend.commands.invalidDeviceInfo"));
  switch (level) {
    case TrustLevel::None:
    case TrustLevel::Trusted:
      break;
    case TrustLevel::Paired:
    default:  // a number no level has
      // Full trust comes only from a completed pairing.
      co_return std::unexpected(i18n::translate("backend.commands.trustLevelUnsupported"));
  }

  const std::string name(util::trim_white_space(nickname));
  // Must come before the revocation is spawned: send_revocation_or_queue queues a failed send only
  // if it finds the level at None.
  const auto list = state.trust->set_peer_trust(id, name, level);
  if (level == TrustLevel::Trusted) {
    // Trusted again: a revocation still waiting would take the peer's trust
    // away the next time it is heard.
    state.pairing.remove_pending_trust_revocation(id);
    co_return trusted_peer_list_to_json(list);
  }

  // An id missing from the peer table has no address to post to, so it goes straight to the
  // pending set. Access sessions are ended in both cases.
  std::optional<PeerInfo> peer = state.peers.find(id);
  if (peer) {
    asio::co_spawn(ctx.app->runtime(), send_revocation_or_queue(ctx.state, std::move(*peer), std::move(poster)),
                   asio::detached);
  } else {
    state.pairing.add_pending_trust_revocation(id);
  }
  end_peer_access_sessions(*ctx.app, state, id, i18n::translate("backend.commands.trustRevoked"));
  co_return trusted_peer_list_to_json(list);
}

}  // namespace corvane::commands
