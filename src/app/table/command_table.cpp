#include "app/table/command_table.hpp"

#include "app/network/network_services.hpp"
#include "app/setup/share_args.hpp"
#include "commands/app/register.hpp"
#include "commands/backup/register.hpp"
#include "commands/messages/register.hpp"
#include "commands/stores/register.hpp"
#include "commands/transfer/register.hpp"
#include "commands/trust/register.hpp"

namespace corvane {

CommandTable build_command_table(const CommandDeps& deps) {
  NetworkParts network_parts = default_network_parts();
  CommandTable table;
  register_app_commands(table,
                        AppCommandDeps{.desktop = deps.desktop,
                                       .store_install = deps.store_install,
                                       .network = deps.network ? deps.network : make_network_services(network_parts),
                                       .take_pending_share = take_pending_share});
  register_file_commands(table, deps.files);
  register_message_commands(table);
  register_note_commands(table);
  register_trust_commands(table);
  register_i18n_commands(table,
                         I18nCommandDeps{.desktop = deps.desktop, .reveal = with_system_defaults(deps.files).reveal});
  register_transfer_commands(table, transfer_command_deps(network_parts));
  register_backup_commands(table);
  return table;
}

}  // namespace corvane
