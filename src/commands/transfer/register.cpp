/*
 * Binds the transfer command names to the functions that run them. Handlers of commands that wait
 * for something receive the context by value and move it into the coroutine, while the two that
 * finish at once borrow it. The handlers are plain functions that return the coroutine, so
 * whatever it needs later must be passed as an argument and not left in a capture.
 */
#include "commands/transfer/register.hpp"

#include "commands/transfer/send_commands.hpp"

namespace corvane {

void register_transfer_commands(CommandTable& table, TransferCommandDeps deps) {
  table.add_async<std::string, std::string, std::optional<bool>>(
      "send_text", {"peerId", "text", "rich"},
      [](CommandContext ctx, std::string peer_id, std::string text, std::optional<bool> rich) {
        return commands::send_text(std::move(ctx), std::move(peer_id), std::move(text), rich);
      });
  table.add_async<std::string, std::vector<std::string>>(
      "send_files", {"peerId", "paths"}, [](CommandContext ctx, std::string peer_id, std::vector<std::string> paths) {
        return commands::send_files(std::move(ctx), std::move(peer_id), std::move(paths));
      });
  table.add_async<std::string>("retry_send", {"id"}, [](CommandContext ctx, std::string id) {
    return commands::retry_send(std::move(ctx), std::move(id));
  });
  // Registered as synchronous although the peer is told over the network: that request runs
  // detached, so the answer does not wait for it.
  table.add_sync<std::string>("cancel_send", {"id"}, [](CommandContext& ctx, std::string id) {
    return commands::cancel_send(ctx, std::move(id));
  });
  // Synchronous for the same reason: telling the receiver is left to a detached request.
  table.add_sync<std::string, bool>("set_send_paused", {"id", "paused"},
                                    [](CommandContext& ctx, std::string id, bool paused) {
                                      return commands::set_send_paused(ctx, std::move(id), paused);
                                    });
  table.add_async<std::string>("retry_receive", {"id"}, [](CommandContext ctx, std::string id) {
    return commands::retry_receive(std::move(ctx), std::move(id));
  });
  table.add_async<std::string, bool>("set_receive_paused", {"id", "paused"},
                                     [](CommandContext ctx, std::string id, bool paused) {
                                       return commands::set_receive_paused(std::move(ctx), std::move(id), paused);
                                     });
  table.add_async<std::string, std::string>(
      "cancel_receive", {"id", "peerId"},
      [drop_incoming = std::move(deps.drop_incoming)](CommandContext ctx, std::string id, std::string peer) {
        // Stays empty both when no provider was given and when the provider has nothing to offer
        // yet; cancel_receive then skips that step.
        commands::DropIncomingUpload drop;
        if (drop_incoming) drop = drop_incoming();
        return commands::cancel_receive(std::move(ctx), std::move(id), std::move(peer), std::move(drop));
      });
}

}  // namespace corvane
