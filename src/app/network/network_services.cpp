#include "app/network/network_services.hpp"

#include <mutex>

#include "commands/messages/delete_commands.hpp"
#include "commands/messages/history_commands.hpp"
#include "commands/transfer/receive_commands.hpp"
#include "commands/transfer/send_commands.hpp"
#include "commands/trust/revocation.hpp"
#include "commands/trust/trust_commands.hpp"
#include "common/i18n/translations.hpp"
#include "core/app/app_handle.hpp"
#include "core/state/app_state.hpp"
#include "net/discovery/discovery.hpp"
#include "net/sender/text_delivery.hpp"
#include "net/server/peer_server.hpp"
#include "net/server/routes.hpp"
#include "net/server/transfer/transfer_routes.hpp"
#include "net/server/trust/trust_routes.hpp"
#include "net/server/upload/session_table.hpp"
#include "net/server/upload/stalled_receives.hpp"
#include "net/server/upload/upload_routes.hpp"
#include "net/server/upload/upload_sessions.hpp"
#include "net/uploader/upload_task.hpp"

namespace corvane {

namespace {

std::shared_ptr<const server::ServerHooks> server_hooks(AppHandle* app, std::shared_ptr<AppState> state,
                                                        sender::UploadSpawner spawn) {
  auto hooks = std::make_shared<server::ServerHooks>();
  hooks->send_text = [app, state](ChatMessage record, PeerInfo peer) {
    std::string text = record.text.value_or("");
    return sender::send_text_message(*app, state, std::move(record), std::move(text), std::move(peer), false);
  };
  hooks->send_file = [app, state, spawn](PeerInfo peer, std::string path) -> std::expected<ChatMessage, std::string> {
    if (!spawn) return std::unexpected(i18n::translate("backend.sender.uploadInterrupted"));
    return sender::send_files_to_peer(*app, state, peer, path, std::nullopt, spawn);
  };
  hooks->peers_updated = [app, state] { discovery::emit_peers_updated(*app, *state); };
  return hooks;
}

}  // namespace

NetworkParts default_network_parts() {
  NetworkParts parts;
  parts.spawn_upload = uploader::upload_spawner();
  return parts;
}

std::shared_ptr<const NetworkServices> make_network_services(NetworkParts parts) {
  auto services = std::make_shared<NetworkServices>();
  services->server_context = [parts](const CommandContext& ctx) {
    server::ServerContext sctx{.app = ctx.app,
                               .state = ctx.state,
                               .uploads = std::make_shared<UploadSessionTable>(ctx.app->runtime()),
                               .hooks = server_hooks(ctx.app, ctx.state, parts.spawn_upload)};
    parts.process->set_server(sctx);
    return sctx;
  };
  services->resume_upload_sessions = [](server::ServerContext sctx) {
    return server::resume_upload_sessions(std::move(sctx));
  };
  services->watch_stalled_receives = [](server::ServerContext sctx) {
    server::start_stalled_receive_watchdog(std::move(sctx));
  };
  services->serve_peer_http = [](server::ServerContext sctx, boost::asio::ip::tcp::acceptor acceptor) {
    std::vector<server::Route> routes = server::peer_routes();
    for (auto& r : server::trust_routes()) routes.push_back(std::move(r));
    for (auto& r : server::upload_receive_routes()) routes.push_back(std::move(r));
    for (auto& r : server::transfer_control_routes()) routes.push_back(std::move(r));
    server::serve_routes(std::move(sctx), std::move(acceptor), server::Router(std::move(routes)));
  };
  services->discovery_hooks = [parts](server::ServerContext sctx) {
    discovery::DiscoveryHooks hooks;
    hooks.flush_pending_for_peer = [app = sctx.app, state = sctx.state, spawn = parts.spawn_upload](const PeerInfo& p) {
      sender::flush_pending_for_peer(state, *app, p, spawn);
    };
    hooks.send_pending_revocation = [app = sctx.app, state = sctx.state](const PeerInfo& p) {
      commands::deliver_pending_trust_revocation(state, *app, p);
    };
    return hooks;
  };
  return services;
}

void register_network_commands(CommandTable& table, NetworkParts parts) {
  commands::register_trust_pairing_commands(table);
  register_message_commands(table, parts);
  register_transfer_commands(table, parts);
}

void register_transfer_commands(CommandTable& table, NetworkParts parts) {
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
  table.add_sync<std::string>("cancel_send", {"id"}, [](CommandContext& ctx, std::string id) {
    return commands::cancel_send(ctx, std::move(id));
  });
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
      [process = parts.process](CommandContext ctx, std::string id, std::string peer) {
        // The incoming session goes with the cancel, once the service runs.
        commands::DropIncomingUpload drop;
        if (auto sctx = process->server()) {
          drop = [sctx = *sctx](std::string upload_id) {
            return server::cancel_upload_session(sctx, std::move(upload_id));
          };
        }
        return commands::cancel_receive(std::move(ctx), std::move(id), std::move(peer), std::move(drop));
      });
}

void register_message_commands(CommandTable& table, NetworkParts) {
  table.add_async<std::string, std::string, bool>(
      "delete_message", {"id", "peerId", "recall"},
      [](CommandContext ctx, std::string id, std::string peer_id, bool recall) {
        return commands::delete_message(std::move(ctx), std::move(id), std::move(peer_id), recall);
      });
  table.add_async<std::vector<std::string>, std::string, bool>(
      "delete_messages", {"ids", "peerId", "recall"},
      [](CommandContext ctx, std::vector<std::string> ids, std::string peer_id, bool recall) {
        return commands::delete_messages(std::move(ctx), std::move(ids), std::move(peer_id), recall);
      });
  table.add_async<std::string, bool>("delete_batch", {"batchId", "recall"},
                                     [](CommandContext ctx, std::string batch_id, bool recall) {
                                       return commands::delete_batch(std::move(ctx), std::move(batch_id), recall);
                                     });
  table.add_sync<std::string, bool>("clear_messages", {"peerId", "keepFavorite"},
                                    [](CommandContext& ctx, std::string peer_id, bool keep) {
                                      return commands::clear_messages(ctx, std::move(peer_id), keep);
                                    });
  table.add_sync<std::string, std::optional<std::string>, std::uint64_t>(
      "get_history_page", {"peerId", "beforeId", "limit"},
      [](CommandContext& ctx, std::string peer_id, std::optional<std::string> before, std::uint64_t limit) {
        return commands::get_history_page(ctx, std::move(peer_id), std::move(before), limit);
      });
  table.add_sync<>("scan_file_statuses", {}, [](CommandContext& ctx) { return commands::scan_file_statuses(ctx); });
  table.add_sync<std::string, bool>("set_message_favorite", {"id", "favorited"},
                                    [](CommandContext& ctx, std::string id, bool favorited) {
                                      return commands::set_message_favorite(ctx, std::move(id), favorited);
                                    });
}

}  // namespace corvane
