/*
 * Binds the command names for notes and for the translation texts to the functions that carry them
 * out. Handlers take the note store, the data directory and the app from the context of the call,
 * so none of these is fixed at registration. Note results become JSON here, while the translation
 * functions yield an outcome that only needs converting. A language switch and opening the
 * directory also reach into the shell, through hooks built anew for each call.
 */
#include "commands/stores/register.hpp"

#include "commands/app/app_commands.hpp"
#include "common/i18n/commands.hpp"
#include "core/app/app_handle.hpp"
#include "core/notes/note_commands.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

namespace {

// Moves whichever side is set: an error stays an error and a value becomes the command's answer.
// The outcome is taken by value, so the moves empty only this local one.
CommandResult outcome(i18n::CommandOutcome r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*r);
}

}  // namespace

// In each registration the names pair by position with the template types and with the handler's
// parameters, so the three must change together. Swapping "title" and "content" in one of them
// would still compile, as both are strings.
void register_note_commands(CommandTable& table) {
  table.add_sync<>("get_notes", {}, [](CommandContext& ctx) { return json_result(get_notes(*ctx.state->notes)); });
  table.add_sync<std::string, std::string, std::string, std::string, std::optional<std::string>,
                 std::optional<std::string>>(
      "create_note", {"title", "content", "color", "source", "sourceMessageId", "sourceName"},
      [](CommandContext& ctx, std::string title, std::string content, std::string color, std::string source,
         std::optional<std::string> source_message_id, std::optional<std::string> source_name) {
        // The braces fill the request by position. Its first four values are all plain strings, so
        // a changed order would compile and put texts in the wrong fields.
        return json_result(
            create_note(*ctx.state->notes, {std::move(title), std::move(content), std::move(color), std::move(source),
                                            std::move(source_message_id), std::move(source_name)}));
      });
  table.add_sync<std::string, std::string, std::string, std::optional<std::string>>(
      "update_note", {"id", "title", "content", "color"},
      [](CommandContext& ctx, std::string id, std::string title, std::string content,
         std::optional<std::string> color) {
        // The color is passed on as an optional, so update_note can tell a missing color from one
        // that was given.
        return json_result(
            update_note(*ctx.state->notes, {std::move(id), std::move(title), std::move(content), std::move(color)}));
      });
  table.add_sync<std::string, std::string>("set_note_color", {"id", "color"},
                                           [](CommandContext& ctx, std::string id, std::string color) {
                                             return json_result(set_note_color(*ctx.state->notes, id, color));
                                           });
  table.add_sync<std::string>("delete_note", {"id"}, [](CommandContext& ctx, std::string id) {
    return json_result(delete_note(*ctx.state->notes, id));
  });
  table.add_sync<std::string>("delete_note_by_message", {"messageId"}, [](CommandContext& ctx, std::string message_id) {
    return json_result(delete_note_by_message(*ctx.state->notes, message_id));
  });
  table.add_sync<std::vector<std::string>>("reorder_notes", {"ids"},
                                           [](CommandContext& ctx, std::vector<std::string> ids) {
                                             // The order is applied and null is answered, so a
                                             // caller gets no list back from this command.
                                             reorder_notes(*ctx.state->notes, ids);
                                             return json_null();
                                           });
}

void register_i18n_commands(CommandTable& table, I18nCommandDeps deps) {
  // With the fallback in place the hooks can call the integration without testing for null.
  std::shared_ptr<platform::DesktopIntegration> desktop =
      deps.desktop ? deps.desktop : std::make_shared<platform::InertDesktopIntegration>();
  // The shell's side of a language switch, bound to the call's state and app.
  auto hooks = [desktop, reveal = std::move(deps.reveal)](CommandContext& ctx) {
    // Filled anew per call because state and app differ by context, while desktop and reveal are
    // the same for all calls.
    i18n::I18nShellHooks h;
    h.refresh_tray_texts = [desktop] { desktop->refresh_tray_texts(); };
    h.refresh_share_context_menu = [desktop, state = ctx.state] { refresh_share_entries(*state, *desktop); };
    // The title is left alone when the call has no app or no window is named "main".
    h.set_main_window_title = [app = ctx.app](const std::string& title) {
      if (!app) return;
      if (auto main = app->window("main")) main->set_title(title);
    };
    // Copied, so later calls still find it here; it is empty if the deps gave none.
    h.reveal_in_explorer = reveal;
    return h;
  };

  table.add_sync<>("i18n_load", {}, [](CommandContext& ctx) { return outcome(i18n::i18n_load(ctx.state->data_dir)); });
  // The handler holds its own copy of hooks, since the local one ends with this function while the
  // table keeps the handler.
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
  table.add_sync<>("i18n_open_dir", {}, [hooks](CommandContext& ctx) {
    return outcome(i18n::i18n_open_dir(ctx.state->data_dir, hooks(ctx)));
  });
}

}  // namespace corvane
