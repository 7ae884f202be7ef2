/*
 * Binds each message command's name and JSON argument names to a handler in the command table.
 * Short reads go straight to the history store, while the others forward to the functions in
 * commands. Reads, clearing, favourites and the scan are synchronous; the deletes are asynchronous
 * and carry the transfer cancel with them.
 */
#include "commands/messages/register.hpp"

#include "commands/messages/delete_commands.hpp"
#include "commands/messages/history_commands.hpp"
#include "core/state/app_state.hpp"
#include "records/history_views.hpp"

namespace corvane {

// The names in braces pair by position with the template types and the handler's parameters, so a
// change of order must be made in all three. With the default deps the cancel is empty and the
// deletes leave running transfers alone.
void register_message_commands(CommandTable& table, MessageCommandDeps deps) {
  table.add_sync<>("get_history", {},
                   [](CommandContext& ctx) { return json_result(ctx.state->history->history_snapshot()); });
  table.add_sync<>("get_history_summaries", {},
                   [](CommandContext& ctx) { return json_result(ctx.state->history->history_summaries()); });
  table.add_sync<>("get_favorite_files", {},
                   [](CommandContext& ctx) { return json_result(ctx.state->history->favorited_messages()); });
  table.add_sync<std::string, std::uint64_t, std::uint64_t>(
      "get_batch_files_page", {"batchId", "offset", "limit"},
      [](CommandContext& ctx, std::string batch_id, std::uint64_t offset, std::uint64_t limit) {
        return commands::get_batch_files_page(ctx, std::move(batch_id), offset, limit);
      });
  // The handler is a plain lambda that returns the coroutine. The context and strings are moved
  // into its parameters and cancel is copied, so the running delete does not depend on the
  // lambda's captures.
  table.add_async<std::string, std::string, bool>(
      "delete_message", {"id", "peerId", "recall"},
      [cancel = deps.cancel_transfer](CommandContext ctx, std::string id, std::string peer_id, bool recall) {
        return commands::delete_message(std::move(ctx), std::move(id), std::move(peer_id), recall, cancel);
      });
  table.add_async<std::vector<std::string>, std::string, bool>(
      "delete_messages", {"ids", "peerId", "recall"},
      [cancel = deps.cancel_transfer](CommandContext ctx, std::vector<std::string> ids, std::string peer_id,
                                      bool recall) {
        return commands::delete_messages(std::move(ctx), std::move(ids), std::move(peer_id), recall, cancel);
      });
  // Takes no peerId, unlike the two deletes above.
  table.add_async<std::string, bool>(
      "delete_batch", {"batchId", "recall"},
      [cancel = deps.cancel_transfer](CommandContext ctx, std::string batch_id, bool recall) {
        return commands::delete_batch(std::move(ctx), std::move(batch_id), recall, cancel);
      });
  table.add_sync<std::string, bool>("clear_messages", {"peerId", "keepFavorite"},
                                    [](CommandContext& ctx, std::string peer_id, bool keep) {
                                      return commands::clear_messages(ctx, std::move(peer_id), keep);
                                    });
  // beforeId is the one optional argument among these commands; it reaches the store as an empty
  // optional when it is not given.
  table.add_sync<std::string, std::optional<std::string>, std::uint64_t>(
      "get_history_page", {"peerId", "beforeId", "limit"},
      [](CommandContext& ctx, std::string peer_id, std::optional<std::string> before, std::uint64_t limit) {
        return commands::get_history_page(ctx, std::move(peer_id), std::move(before), limit);
      });
  // Synchronous although it may wait for durable changes, so the calling thread is held until they
  // are written; clear_messages and set_message_favorite do the same.
  table.add_sync<>("scan_file_statuses", {}, [](CommandContext& ctx) { return commands::scan_file_statuses(ctx); });
  table.add_sync<std::string, bool>("set_message_favorite", {"id", "favorited"},
                                    [](CommandContext& ctx, std::string id, bool favorited) {
                                      return commands::set_message_favorite(ctx, std::move(id), favorited);
                                    });
}

}  // namespace corvane
