/*
 * Registers the language commands and gives them their link to the desktop. Handlers pass the data
 * folder or the shell hooks to the i18n functions, and outcome turns the answer into a command
 * result. The hooks are built per call, because they need the state and application of that call,
 * while the desktop and the reveal function are fixed at registration.
 */
#include "app/table/command_table.hpp"
#include "commands/app/app_commands.hpp"
#include "common/i18n/commands.hpp"
#include "core/app/app_handle.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

namespace {

// Moves the error or the value across, so the argument is spent afterwards.
CommandResult outcome(i18n::CommandOutcome r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

}  // namespace

void register_i18n_commands(CommandTable& table, const CommandDeps& deps) {
  std::shared_ptr<platform::DesktopIntegration> desktop =
      deps.desktop ? deps.desktop : std::make_shared<platform::InertDesktopIntegration>();
  auto reveal = with_system_defaults(deps.files).reveal;
  // The shell's side of a language switch, bound to the call's state and app.
  auto hooks = [desktop, reveal](CommandContext& ctx) {
    i18n::I18nShellHooks h;
    h.refresh_tray_texts = [desktop] { desktop->refresh_tray_texts(); };
    // Goes through refresh_share_entries, so a language switch does not bring the entries back
    // when the context menu setting is off.
    h.refresh_share_context_menu = [desktop, state = ctx.state] { refresh_share_entries(*state, *desktop); };
    // Copies ctx.app instead of holding on to ctx. Without an application or a main window the
    // title is left alone and the language switch still goes on.
    h.set_main_window_title = [app = ctx.app](const std::string& title) {
      if (!app) return;
      if (auto main = app->window("main")) main->set_title(title);
    };
    h.reveal_in_explorer = reveal;
    return h;
  };

  table.add_sync<>("i18n_load", {}, [](CommandContext& ctx) { return outcome(i18n::i18n_load(ctx.state->data_dir)); });
  table.add_sync<std::string>("i18n_set_lang", {"lang"}, [hooks](CommandContext& ctx, std::string lang) {
    return outcome(i18n::i18n_set_lang(lang, hooks(ctx)));
  });
  table.add_sync<i18n::I18nRow>("i18n_upsert_row", {"row"}, [](CommandContext& ctx, i18n::I18nRow row) {
    return outcome(i18n::i18n_upsert_row(ctx.state->data_dir, std::move(row)));
  });
  table.add_sync<std::string>("i18n_delete_row", {"key"}, [](CommandContext& ctx, std::string key) {
    return outcome(i18n::i18n_delete_row(ctx.state->data_dir, key));
  });
  table.add_sync<std::string>("i18n_import", {"path"}, [](CommandContext& ctx, std::string path) {
    return outcome(i18n::i18n_import(ctx.state->data_dir, path));
  });
  table.add_sync<std::string>("i18n_export", {"path"}, [](CommandContext& ctx, std::string path) {
    return outcome(i18n::i18n_export(ctx.state->data_dir, path));
  });
  // Needs the hooks for reveal_in_explorer, the one that can show a folder to the user.
  table.add_sync<>("i18n_open_dir", {}, [hooks](CommandContext& ctx) {
    return outcome(i18n::i18n_open_dir(ctx.state->data_dir, hooks(ctx)));
  });
}

}  // namespace corvane
