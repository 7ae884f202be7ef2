#include "app/table/command_table.hpp"

#include "app/network/network_services.hpp"

namespace corvane {

CommandTable build_command_table(const CommandDeps& given) {
  CommandDeps deps = given;
  NetworkParts network_parts = default_network_parts();
  if (!deps.network) deps.network = make_network_services(network_parts);
  CommandTable table;
  register_app_commands(table, deps);
  register_network_commands(table, network_parts);
  register_file_commands(table, deps.files);
  register_history_commands(table);
  register_note_commands(table);
  register_trust_commands(table);
  register_i18n_commands(table, deps);
  register_share_commands(table);
  return table;
}

}  // namespace corvane
