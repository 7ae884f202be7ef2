/*
 * Answers what other devices ask of the device that shares folders, and gathers the routes of both
 * sides into one table. An access request is checked against the known peers, stored as pending
 * and announced by an event; nothing is granted here. Listings, revokes and cancels work from the
 * shared remote state, where a token or visitor id leads to a session, and the session's roots
 * bound what may be listed. A change that depends on a lookup is made within the same `update`
 * call as the lookup.
 */
#include "net/server/remote/owner_routes.hpp"

#include <iostream>

#include "common/i18n/translations.hpp"
#include "common/json/writer.hpp"
#include "common/util/secrets.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "core/app/app_handle.hpp"
#include "core/events/event_hub.hpp"
#include "core/remote_access/activity.hpp"
#include "core/remote_access/shared_roots.hpp"
#include "core/state/app_state.hpp"
#include "net/server/peer_contact.hpp"
#include "net/server/remote/file_route.hpp"
#include "net/server/remote/preview_proxy.hpp"
#include "net/server/remote/visitor_routes.hpp"
#include "net/server/signed_requests.hpp"
#include "records/query_string.hpp"
#include "records/remote.hpp"

namespace corvane::server {

namespace asio = boost::asio;
using remote_access::PathCheck;

namespace {

// A refusal travels as HTTP 200 with ok:false, so the asking device has to read the body, not the
// status. append_string supplies the quotes around the message, which is why the literal has none.
PeerResponse refusal_json(std::string_view key) {
  std::string out = R"({"ok":false,"message":)";
  json::append_string(out, i18n::translate(key));
  out += "}";
  return json_response(http::status::ok, std::move(out));
}

// Writes the listing without a size limit. The list of roots goes out this way; folder contents
// take the longer path through fit_listing when they are too large.
PeerResponse listing_response(const RemoteListing& listing) {
  std::string out;
  write_remote_listing(listing, out);
  return json_response(http::status::ok, std::move(out));
}

}  // namespace

// Adds up the size of the answer entry by entry instead of writing it again for each length. With
// a frame of 30 bytes, five entries of 50 and a limit of 140, the sums are 80, 131 and 182, so two
// entries stay and 3 is returned. The sums hold only while write_remote_listing puts nothing but
// commas between entries.
std::size_t fit_listing(RemoteListing& listing, std::size_t limit) {
  std::string out;
  // A listing with the same path and no entries gives the size of the frame. If that alone is over
  // the limit, no entry is kept, but the frame cannot shrink.
  write_remote_listing(RemoteListing{.path = listing.path}, out);
  std::size_t size = out.size();
  std::size_t kept = 0;
  for (; kept < listing.entries.size(); ++kept) {
    // A comma before every entry but the first.
    const std::size_t more = remote_entry_to_json(listing.entries[kept]).size() + (kept > 0 ? 1 : 0);
    // Stops at the first entry that does not fit, even if a shorter one follows, so what remains
    // is an unbroken start of the listing order.
    if (size + more > limit) break;
    size += more;
  }
  // Counted before the resize, which changes the size it is taken from.
  const std::size_t cut = listing.entries.size() - kept;
  listing.entries.resize(kept);
  return cut;
}

asio::awaitable<PeerResponse> receive_access_request(ServerContext ctx, PeerRequest& req, AccessRequestPayload body) {
  if (util::is_blank(body.from) || util::is_blank(body.request_id)) {
    co_return refusal_json("backend.server.paramsIncomplete");
  }
  auto& state = *ctx.state;
  // The token goes where the request came from, never to an address the
  // body names: anyone can write another device's id into a body.
  const std::string source = address_text(req.client.address());
  // A device the table heard elsewhere is not asking from here: whoever
  // wrote its id into this body must not get a session in its name.
  if (const auto known = state.peers.find(body.from); known && util::trim_white_space(known->ip) != source) {
    co_return empty_response(http::status::forbidden);
  }
  // Comes before the contact is recorded, so a sender that fails the proof is not noted as seen at
  // this address.
  if (sender_unproven(ctx, req, body.from)) co_return unproven_sender_response();
  record_peer_contact(ctx, body.from, body.from_name, source);
  // The port kept with the request: the one in the body if it is not 0, otherwise the one the peer
  // table holds for this same address, otherwise 0. A body with port 0 from a peer listed at this
  // address with port 5000 gives 5000.
  std::uint16_t port = body.from_port;
  if (body.from_port != 0) {
    note_peer_port(ctx, body.from, body.from_port, source);
  } else if (const auto peer = state.peers.find(body.from); peer && util::trim_white_space(peer->ip) == source) {
    port = peer->port;
  }
  // A reselection names a session; only its own device may ask for one.
  bool reselect = false;
  // A reselect wish without a session at this address is not refused; it goes on as an ordinary
  // request.
  if (body.reselect) {
    const auto session = state.remote.granted_sessions.find(body.from);
    reselect = session && session->ip == source;
  }

  const std::int64_t now = util::now_millis();
  // Sweep, limit and insert share one update, so the size tested is the size after the sweep. The
  // sender's earlier request goes first, which keeps a device to one pending request and lets it
  // ask again even when the map was full.
  const bool admitted = state.remote.pending_access_requests.update([&](auto& map) {
    // With a lifetime of 300000 ms, a request received at 1000000 is kept at 1299999 and dropped
    // at 1300000.
    std::erase_if(map, [&](const auto& kv) {
      return now - kv.second.received_at >= kAccessRequestLifetimeMs || kv.second.peer_id == body.from;
    });
    if (map.size() >= kMaxPendingAccessRequests) return false;
    map.insert_or_assign(body.request_id, PendingAccessRequest{.peer_id = body.from,
                                                               .peer_name = body.from_name,
                                                               .ip = source,
                                                               .received_at = now,
                                                               .port = port,
                                                               .reselect = reselect});
    return true;
  });
  // Leaves before the log entry and the event, so neither tells of a request that was not stored.
  if (!admitted) co_return refusal_json("backend.server.paramsIncomplete");

  remote_access::record_activity(*ctx.app, state, body.from, body.from_name, "request",
                                 i18n::translate("backend.server.accessRequestBody"));
  ctx.app->events().emit("access-request",
                         access_request_event_to_json(AccessRequestEvent{.request_id = body.request_id,
                                                                         .from = body.from,
                                                                         .from_name = body.from_name,
                                                                         .from_ip = source,
                                                                         .reselect = reselect}));
  if (ctx.hooks && ctx.hooks->request_attention) ctx.hooks->request_attention();
  // This ok only says that the request was taken in. The decision reaches the visitor later,
  // through its own /api/access/respond route.
  co_return ok_response();
}

// A blank path lists the session's roots, any other path the entries of that folder. The token is
// looked up before the path is resolved, so a caller without a session learns nothing about which
// folders exist.
asio::awaitable<PeerResponse> serve_shared_listing(ServerContext ctx, PeerRequest& req) {
  auto read = read_shared_path_query(req.message.target());
  if (!read) co_return std::move(read.error());
  const RemoteFileQuery* query = &read->query;
  auto& state = *ctx.state;
  const auto found = state.remote.lookup_access_token(query->token);
  if (!found) co_return text_response(http::status::forbidden, i18n::translate("backend.server.authExpired"));
  // Before the blank test: the path that held the NUL is left out of `query`.
  if (read->path_holds_nul) {
    co_return text_response(http::status::forbidden, i18n::translate("backend.server.outOfScope"));
  }
  // A visit is logged only when the query says enter=1 and not silent=1. The visitor's grant probe
  // sends silent=1, so its steady polling does not fill the activity log.
  const bool record = query->enter == 1 && query->silent != 1;
  const auto& name = found->session.peer_name;

  if (util::is_blank(query->path)) {
    if (record) {
      remote_access::record_activity(*ctx.app, state, found->visitor_id, name, "browse",
                                     i18n::translate("backend.server.browseSharedDir"));
    }
    RemoteListing listing;
    // A root that yields no folder entry is left out; the other roots are still listed.
    for (const auto& root : found->session.roots) {
      if (auto entry = remote_access::folder_entry_for_path(root)) listing.entries.push_back(std::move(*entry));
    }
    co_return listing_response(listing);
  }
  // From here on the resolved path is used, not the text of the query, so the folder that is
  // listed is the one that was checked against the roots.
  const auto resolved = remote_access::path_within_roots(found->session.roots, query->path);
  if (resolved.check == PathCheck::Outside) {
    co_return text_response(http::status::forbidden, i18n::translate("backend.server.outOfScope"));
  }
  // With an error_code, is_directory does not throw: a path that cannot be examined counts as no
  // folder and ends in the 404.
  std::error_code ec;
  if (resolved.check == PathCheck::Missing || !std::filesystem::is_directory(resolved.path, ec)) {
    co_return empty_response(http::status::not_found);
  }
  const std::string display = remote_access::display_path_string(resolved.path);
  if (record) {
    remote_access::record_activity(*ctx.app, state, found->visitor_id, name, "browse",
                                   i18n::translate_with_params("backend.server.browsePath", {{"display", display}}));
  }
  // Two cuts add up here: what list_folder_entries leaves out and what fit_listing drops for size.
  // 100 from the first and 20 from the second are logged as 120.
  std::size_t left_out = 0;
  RemoteListing listing{.path = display, .entries = remote_access::list_folder_entries(resolved.path, &left_out)};
  std::string out;
  write_remote_listing(listing, out);
  // The listing is written once and measured, so a folder that fits costs no second pass. Only an
  // oversized one is cut and written again.
  if (out.size() > remote_access::kMaxListingAnswerBytes) {
    left_out += fit_listing(listing, remote_access::kMaxListingAnswerBytes);
    out.clear();
    write_remote_listing(listing, out);
  }
  // The listing shape has no room to say a folder was cut: the visitor gets
  // the first entries in the listing order, and the owner's log says so.
  if (left_out > 0) {
    std::cerr << "[corvane] listing of " << display << " cut after " << listing.entries.size() << " entries, "
              << left_out << " left out\n";
  }
  co_return json_response(http::status::ok, std::move(out));
}

// Id and token must both match the stored session. It is moved out of the map before the erase,
// because the log entry and the event still need its name and roots. A mismatch gets the same ok,
// so the reply does not tell whether a session existed.
asio::awaitable<PeerResponse> receive_access_revoke(ServerContext ctx, PeerRequest& /*req*/, AccessRevokePayload body) {
  auto& state = *ctx.state;
  const auto removed = state.remote.granted_sessions.update([&](auto& map) -> std::optional<GrantedSession> {
    auto it = map.find(body.from);
    if (it == map.end() || !util::secret_matches(it->second.token, body.token)) return std::nullopt;
    std::optional<GrantedSession> s(std::move(it->second));
    map.erase(it);
    return s;
  });
  if (removed) {
    // Running downloads are separate from the session's map entry, so they are cancelled here by
    // visitor id.
    state.remote.cancel_shared_downloads_of(body.from);
    remote_access::record_activity(*ctx.app, state, body.from, removed->peer_name, "revoke",
                                   i18n::translate("backend.server.remoteSessionEnded"));
    remote_access::emit_access_shared(*ctx.app, body.from, removed->peer_name, "ended", removed->roots);
  }
  co_return ok_response();
}

// Serves both directions: the token is tried as one this device gave to a visitor, then as one it
// holds from an owner. A token that fits neither changes nothing and is still answered with ok.
asio::awaitable<PeerResponse> receive_download_cancel(ServerContext ctx, PeerRequest& /*req*/,
                                                      AccessDownloadCancelPayload body) {
  if (util::is_blank(body.download_id)) co_return json_response(http::status::ok, R"({"ok":false})");
  auto& remote = ctx.state->remote;
  if (const auto found = remote.lookup_access_token(body.token)) {
    const auto control = remote.shared_downloads.find(body.download_id);
    // A token never cancels another visitor's download.
    if (control && (*control)->info.peer_id == found->visitor_id) (*control)->cancel();
  }
  if (const auto owner = remote.grant_owner_by_token(body.token)) {
    const auto control = remote.remote_downloads.find(body.download_id);
    // The download must come from the owner the token belongs to. The cancel flag is set before
    // the pause is lifted, so a paused download that wakes up already finds itself cancelled.
    if (control && (*control)->info.peer_id == *owner) {
      (*control)->cancelled.store(true);
      (*control)->paused.store(false);
    }
  }
  co_return ok_response();
}

// json_route adapts the handlers that take a parsed body; the GET handlers read the request
// themselves. The last three entries belong to the visitor's side. No entry sets more than method,
// path and handler, so the defaults of Route apply to the rest.
std::vector<Route> remote_access_routes() {
  using http::verb;
  return {
      {verb::post, "/api/access/request", json_route<AccessRequestPayload, receive_access_request>},
      {verb::get, "/api/access/list", serve_shared_listing},
      {verb::get, "/api/access/download", serve_shared_file},
      {verb::post, "/api/access/revoke", json_route<AccessRevokePayload, receive_access_revoke>},
      {verb::post, "/api/access/download/cancel", json_route<AccessDownloadCancelPayload, receive_download_cancel>},
      {verb::post, "/api/access/respond", json_route<AccessRespondPayload, receive_access_response>},
      {verb::post, "/api/access/ended", json_route<AccessEndedPayload, receive_access_ended>},
      {verb::get, "/api/remote-preview", proxy_remote_preview},
  };
}

}  // namespace corvane::server
