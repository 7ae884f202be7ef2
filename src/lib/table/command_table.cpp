/*
 * Builds the command table by letting seven groups register in turn; the app and i18n groups
 * receive the whole dependencies, the file group only deps.files.
 */
#include "lib/table/command_table.hpp"

namespace corvane {

CommandTable build_command_table(const CommandDeps& deps) {
  CommandTable table;
  register_app_commands(table, deps);
  register_file_commands(table, deps.files);
  register_history_commands(table);
  register_note_commands(table);
  register_trust_commands(table);
  register_i18n_commands(table, deps);
  register_share_commands(table);
  return table;
}

}  // namespace corvane
