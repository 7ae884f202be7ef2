/*
 * Builds the whole command table by handing one set of dependencies to the register function of
 * each command area. The network parts are made first, since the network services, the transfer
 * commands and the cancelling done by message deletes are all derived from them. Deletes reach the
 * transfer code through a small coroutine that cancels and ignores the answer.
 */
#include "app/table/command_table.hpp"

#include "app/network/network_services.hpp"
#include "app/setup/share_args.hpp"
#include "commands/app/register.hpp"
#include "commands/backup/register.hpp"
#include "commands/messages/register.hpp"
#include "commands/previews/register.hpp"
#include "commands/remote/register.hpp"
#include "commands/screenshot/register.hpp"
#include "commands/stores/register.hpp"
#include "commands/transfer/register.hpp"
#include "commands/trust/register.hpp"
#include "commands/update/register.hpp"

namespace corvane {

namespace {

// Takes its arguments by value because a coroutine can outlive the caller's variables; the frame
// then owns them. The result is dropped, so a refused cancel is not reported to the delete that
// asked for it.
boost::asio::awaitable<void> end_transfer(CommandContext ctx, std::string id, std::string peer_id,
                                          commands::DropIncomingUpload drop) {
  auto ended = commands::cancel_receive(std::move(ctx), std::move(id), std::move(peer_id), std::move(drop));
  const CommandResult result = co_await std::move(ended);
  (void)result;
}

// The deletes end a running transfer through cancel_receive, which stops it
// on both devices and drops what arrived of an incoming one.
commands::CancelTransfer cancel_for_deletes(TransferCommandDeps deps) {
  return [deps = std::move(deps)](CommandContext ctx, std::string id, std::string peer_id) {
    // Asked for anew at each cancel; without a drop_incoming the cancel gets an empty function.
    commands::DropIncomingUpload drop = deps.drop_incoming ? deps.drop_incoming() : commands::DropIncomingUpload{};
    return end_transfer(std::move(ctx), std::move(id), std::move(peer_id), std::move(drop));
  };
}

}  // namespace

CommandTable build_command_table(const CommandDeps& deps) {
  NetworkParts network_parts = default_network_parts();
  // Must come before the parts are used below, as they are passed on from here. The lambda shares
  // ownership of the desktop, and without a desktop the default stays in place.
  if (deps.desktop) network_parts.request_attention = [desktop = deps.desktop] { desktop->request_attention(); };
  CommandTable table;
  register_app_commands(table,
                        AppCommandDeps{.desktop = deps.desktop,
                                       .network = deps.network ? deps.network : make_network_services(network_parts),
                                       .take_pending_share = take_pending_share});
  register_file_commands(table, deps.files);
  register_message_commands(
      table, MessageCommandDeps{.cancel_transfer = cancel_for_deletes(transfer_command_deps(network_parts))});
  register_note_commands(table);
  register_trust_commands(table);
  register_i18n_commands(table,
                         I18nCommandDeps{.desktop = deps.desktop, .reveal = with_system_defaults(deps.files).reveal});
  // Built from the same network_parts as the cancel function above, so both work on the same
  // parts.
  register_transfer_commands(table, transfer_command_deps(network_parts));
  register_remote_commands(table);
  register_preview_commands(table);
  register_backup_commands(table);
  register_screenshot_commands(table, deps.screenshot);
  register_update_commands(table, default_update_deps(deps.store_install));
  return table;
}

}  // namespace corvane
