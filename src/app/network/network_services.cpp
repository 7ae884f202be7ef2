/*
 * Ties the server, the sender and discovery together through closures. make_network_services fills
 * a table of functions: server_context builds the hooks and records the new context in the shared
 * ProcessNetwork, and the other functions take that context as their argument.
 * transfer_command_deps reads the same ProcessNetwork, so that a cancel command reaches the upload
 * sessions of the running service. Both must therefore be given parts that share one process
 * pointer.
 */
#include "app/network/network_services.hpp"

#include <iostream>
#include <mutex>

#include "app/network/context_share.hpp"
#include "commands/trust/revocation.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/atomic_file.hpp"
#include "common/util/secrets.hpp"
#include "core/app/app_handle.hpp"
#include "core/remote_access/sweep.hpp"
#include "core/state/app_state.hpp"
#include "net/discovery/discovery.hpp"
#include "net/sender/text_delivery.hpp"
#include "net/server/peer_server.hpp"
#include "net/server/remote/owner_routes.hpp"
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

// Where a local script finds the secret of the scripting routes.
constexpr std::string_view kLocalTokenFile = "local-token";

// A new secret each start, in a file only this user can read; when it cannot
// be written, the scripting routes stay closed.
std::string local_token(const AppState& state) {
  std::string token = util::random_hex_secret(32);
  if (auto written = util::write_file_atomic(state.data_dir / kLocalTokenFile, token); !written) {
    std::cerr << "[corvane] " << written.error() << '\n';
    return {};
  }
  return token;
}

// The closures share ownership of state but hold app as a raw pointer, so the AppHandle must
// outlive every holder of the hooks.
std::shared_ptr<const server::ServerHooks> server_hooks(AppHandle* app, std::shared_ptr<AppState> state,
                                                        sender::UploadSpawner spawn,
                                                        std::function<void()> request_attention) {
  auto hooks = std::make_shared<server::ServerHooks>();
  hooks->send_text = [app, state](ChatMessage record, PeerInfo peer) {
    // Copied out in its own statement: the call below also moves record, and the order in which
    // its arguments are evaluated is not fixed.
    std::string text = record.text.value_or("");
    return sender::send_text_message(*app, state, std::move(record), std::move(text), std::move(peer), false);
  };
  hooks->send_file = [app, state, spawn](PeerInfo peer, std::string path) -> std::expected<ChatMessage, std::string> {
    // Without a spawner no upload could start, so the caller gets an error before the sender is
    // called at all.
    if (!spawn) return std::unexpected(i18n::translate("backend.sender.uploadInterrupted"));
    return sender::send_files_to_peer(*app, state, peer, path, std::nullopt, spawn);
  };
  hooks->peers_updated = [app, state] { discovery::emit_peers_updated(*app, *state); };
  hooks->request_attention = std::move(request_attention);
  hooks->local_token = local_token(*state);
  return hooks;
}

}  // namespace

// request_attention stays unset, and process gets a fresh ProcessNetwork from its member
// initialiser. Two calls therefore give parts that do not see each other's server context.
NetworkParts default_network_parts() {
  NetworkParts parts;
  parts.spawn_upload = uploader::upload_spawner();
  return parts;
}

std::shared_ptr<const NetworkServices> make_network_services(NetworkParts parts) {
  auto services = std::make_shared<NetworkServices>();
  // The closure copies parts, but the copy points to the same ProcessNetwork, so the context
  // stored here is visible through the caller's parts too.
  services->server_context = [parts](const CommandContext& ctx) {
    server::ServerContext sctx{.app = ctx.app,
                               .state = ctx.state,
                               .uploads = std::make_shared<UploadSessionTable>(ctx.app->runtime()),
                               .hooks = server_hooks(ctx.app, ctx.state, parts.spawn_upload, parts.request_attention)};
    parts.process->set_server(sctx);
    return sctx;
  };
  services->resume_upload_sessions = [](server::ServerContext sctx) {
    return server::resume_upload_sessions(std::move(sctx));
  };
  services->watch_stalled_receives = [](server::ServerContext sctx) {
    server::start_stalled_receive_watchdog(std::move(sctx));
  };
  services->watch_remote_sessions = [](server::ServerContext sctx) {
    remote_access::start_offline_sweep(*sctx.app, sctx.state);
  };
  services->serve_peer_http = [](server::ServerContext sctx, boost::asio::ip::tcp::acceptor acceptor) {
    // The acceptor is served by one Router, so the routes of all five areas are joined into a
    // single list before it is built. Another area needs its own loop here to be reachable through
    // this acceptor.
    std::vector<server::Route> routes = server::peer_routes();
    for (auto& r : server::trust_routes()) routes.push_back(std::move(r));
    for (auto& r : server::upload_receive_routes()) routes.push_back(std::move(r));
    for (auto& r : server::transfer_control_routes()) routes.push_back(std::move(r));
    for (auto& r : server::remote_access_routes()) routes.push_back(std::move(r));
    server::serve_routes(std::move(sctx), std::move(acceptor), server::Router(std::move(routes)));
  };
  services->discovery_hooks = [parts](server::ServerContext sctx) {
    discovery::DiscoveryHooks hooks;
    // Each hook captures only the app pointer and the shared state, and the spawner where it sends
    // files, rather than the whole context with its upload sessions.
    hooks.flush_pending_for_peer = [app = sctx.app, state = sctx.state, spawn = parts.spawn_upload](const PeerInfo& p) {
      sender::flush_pending_for_peer(state, *app, p, spawn);
    };
    hooks.send_pending_revocation = [app = sctx.app, state = sctx.state](const PeerInfo& p) {
      commands::deliver_pending_trust_revocation(state, *app, p);
    };
    hooks.send_context_share = [app = sctx.app, state = sctx.state, spawn = parts.spawn_upload] {
      send_addressed_share(*app, state, spawn);
    };
    return hooks;
  };
  return services;
}

TransferCommandDeps transfer_command_deps(const NetworkParts& parts) {
  // The context is looked up when drop_incoming is called, not when the dependencies are made, so
  // they can be built before any server context exists.
  return TransferCommandDeps{.drop_incoming = [process = parts.process] {
    // The incoming session goes with the cancel, once the service runs.
    commands::DropIncomingUpload drop;
    // server() hands out a copy made under its lock, and the closure keeps a copy of its own. With
    // no context yet, drop stays an empty function, which the caller must test before calling it.
    if (auto sctx = process->server()) {
      drop = [sctx = *sctx](std::string upload_id) {
        return server::cancel_upload_session(sctx, std::move(upload_id));
      };
    }
    return drop;
  }};
}

}  // namespace corvane
