/*
 * Ends the sessions of visitors that are no longer in the peer table, from a coroutine that wakes
 * at a fixed interval. Each pass copies the present ids, picks the granted sessions without a
 * match, and then records and ends them one by one. The end also covers a grant held from that
 * peer and its downloads.
 */
#include "core/remote_access/sweep.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/i18n/translations.hpp"
#include "core/app/app_handle.hpp"
#include "core/remote_access/activity.hpp"
#include "core/remote_access/end_sessions.hpp"
#include "core/state/app_state.hpp"

namespace corvane::remote_access {

namespace asio = boost::asio;

void sweep_offline_sessions(AppHandle& app, AppState& state) {
  const auto present = state.peers.read([](const PeerMap& map) {
    std::vector<std::string> ids;
    for (const auto& [id, peer] : map) ids.push_back(id);
    return ids;
  });
  // Copied out first, because ending a session takes it from this same table, which must not
  // change while it is being walked.
  const auto gone = state.remote.granted_sessions.read([&](const auto& map) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [id, session] : map) {
      if (std::find(present.begin(), present.end(), id) == present.end()) out.emplace_back(id, session.peer_name);
    }
    return out;
  });
  for (const auto& [id, name] : gone) {
    // Recorded before the end, so the activity entry precedes the "ended" event.
    record_activity(app, state, id, name, "revoke", i18n::translate("backend.server.peerOfflineSessionEnded"));
    end_peer_access_sessions(app, state, id, i18n::translate("backend.server.peerWentOffline"));
  }
}

asio::awaitable<void> run_offline_sweep(AppHandle& app, std::shared_ptr<AppState> state) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Set again after each pass, so passes never overlap and the first one comes a full interval
    // after the start.
    timer.expires_after(kSweepInterval);
    co_await timer.async_wait(asio::use_awaitable);
    sweep_offline_sessions(app, *state);
  }
}

void start_offline_sweep(AppHandle& app, std::shared_ptr<AppState> state) {
  // The coroutine owns its share of the state, but holds `app` by reference, so `app` must outlive
  // it.
  asio::co_spawn(app.runtime(), run_offline_sweep(app, std::move(state)), asio::detached);
}

}  // namespace corvane::remote_access
