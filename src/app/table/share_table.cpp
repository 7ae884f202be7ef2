/*
 * Lets the page fetch the share waiting in the state, which take_pending_share hands over as JSON.
 */
#include "app/setup/share_args.hpp"
#include "app/table/command_table.hpp"

namespace corvane {

void register_share_commands(CommandTable& table) {
  table.add_sync<>("take_pending_share", {}, [](CommandContext& ctx) -> CommandResult {
    return pending_context_share_to_json(take_pending_share(*ctx.state));
  });
}

}  // namespace corvane
