/*
 * Puts the trust commands into the command table: the sorted peer list is answered synchronously
 * here, and the pairing commands receive the poster, null included.
 */
#include "commands/trust/register.hpp"

#include "commands/trust/trust_commands.hpp"
#include "core/state/app_state.hpp"
#include "records/trust.hpp"

namespace corvane {

void register_trust_commands(CommandTable& table, std::shared_ptr<const commands::PeerPoster> poster) {
  table.add_sync<>("get_trusted_peers", {},
                   [](CommandContext& ctx) { return json_result(ctx.state->trust->trusted_peers_sorted()); });
  commands::register_trust_pairing_commands(table, std::move(poster));
}

}  // namespace corvane
