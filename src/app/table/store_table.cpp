/*
 * Exposes the history, note and trust stores as synchronous commands. A handler reaches its store
 * through the call's state, runs one store function and turns the answer into JSON. The template
 * types, the key names and the handler's parameters follow the same order, so a change to one of
 * these lists has to be made in all three.
 */
#include "app/table/command_table.hpp"
#include "core/notes/note_commands.hpp"
#include "core/state/app_state.hpp"
#include "records/history_views.hpp"

namespace corvane {

void register_history_commands(CommandTable& table) {
  table.add_sync<>("get_history", {},
                   [](CommandContext& ctx) { return json_result(ctx.state->history->history_snapshot()); });
  table.add_sync<>("get_history_summaries", {},
                   [](CommandContext& ctx) { return json_result(ctx.state->history->history_summaries()); });
  table.add_sync<>("get_favorite_files", {},
                   [](CommandContext& ctx) { return json_result(ctx.state->history->favorited_messages()); });
  // The keys bind by position: batchId is the string, offset and limit the two numbers. Offset 20
  // with limit 10 reaches batch_messages just so, without any adjustment here. The page is written
  // by write_files_page and not by json_result, hence the spelled-out return type.
  table.add_sync<std::string, std::uint64_t, std::uint64_t>(
      "get_batch_files_page", {"batchId", "offset", "limit"},
      [](CommandContext& ctx, std::string batch_id, std::uint64_t offset, std::uint64_t limit) -> CommandResult {
        return write_files_page(ctx.state->history->batch_messages(batch_id, offset, limit));
      });
}

void register_note_commands(CommandTable& table) {
  table.add_sync<>("get_notes", {}, [](CommandContext& ctx) { return json_result(get_notes(*ctx.state->notes)); });
  // The two optional parameters name the message a note was made from and reach create_note as
  // nullopt when they hold no value.
  table.add_sync<std::string, std::string, std::string, std::string, std::optional<std::string>,
                 std::optional<std::string>>(
      "create_note", {"title", "content", "color", "source", "sourceMessageId", "sourceName"},
      [](CommandContext& ctx, std::string title, std::string content, std::string color, std::string source,
         std::optional<std::string> source_message_id, std::optional<std::string> source_name) {
        // The braces fill the argument by position. The first four are all strings, so swapping
        // two of them would still compile and store the texts in the wrong fields.
        return json_result(
            create_note(*ctx.state->notes, {std::move(title), std::move(content), std::move(color), std::move(source),
                                            std::move(source_message_id), std::move(source_name)}));
      });
  // Unlike in create_note, the color is optional here, and update_note is told by nullopt that
  // none was given.
  table.add_sync<std::string, std::string, std::string, std::optional<std::string>>(
      "update_note", {"id", "title", "content", "color"},
      [](CommandContext& ctx, std::string id, std::string title, std::string content,
         std::optional<std::string> color) {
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
  // Finds the note by the message it came from, for callers that do not know the note's own id.
  table.add_sync<std::string>("delete_note_by_message", {"messageId"}, [](CommandContext& ctx, std::string message_id) {
    return json_result(delete_note_by_message(*ctx.state->notes, message_id));
  });
  table.add_sync<std::vector<std::string>>("reorder_notes", {"ids"},
                                           [](CommandContext& ctx, std::vector<std::string> ids) {
                                             reorder_notes(*ctx.state->notes, ids);
                                             // The reordering has no answer of its own to send, so
                                             // the page gets a plain null and must not expect the
                                             // new list.
                                             return json_null();
                                           });
}

// This table offers the trusted peers for reading, with no command here to change them.
void register_trust_commands(CommandTable& table) {
  table.add_sync<>("get_trusted_peers", {},
                   [](CommandContext& ctx) { return json_result(ctx.state->trust->trusted_peers_sorted()); });
}

}  // namespace corvane
