#include "net/server/upload/stalled_receives.hpp"

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "common/util/time.hpp"
#include "core/app/app_handle.hpp"
#include "core/state/app_state.hpp"
#include "net/server/upload/partial_files.hpp"
#include "net/server/upload/receive_common.hpp"
#include "net/server/upload/receive_outcome.hpp"
#include "net/server/upload/session_table.hpp"
#include "net/server/upload/upload_sessions.hpp"

namespace corvane::server {

namespace asio = boost::asio;

namespace {

// now - then, without overflow; a time in the future counts as no time.
bool stalled_since(std::int64_t now, std::int64_t then) {
  if (then >= now) return false;
  const auto gap = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then);
  return gap > static_cast<std::uint64_t>(kStallLimitMs);
}

// Unix milliseconds of the partial file's last write; the dawn of time when
// it cannot be read.
std::int64_t last_write_ms(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return INT64_MIN;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

asio::awaitable<std::size_t> scan_stalled_receives(ServerContext ctx, std::int64_t now_ms) {
  AppState& state = *ctx.state;
  UploadSessionTable& table = *ctx.uploads;

  struct Stalled {
    std::string id;
    UploadSession session;
    UploadSessionTable::SessionLock writer;
  };
  std::vector<Stalled> stalled;
  std::vector<std::string> cancelled;
  {
    auto guard = co_await table.lock();
    for (auto& [id, s] : table.sessions) {
      if (state.transfers.is_transfer_cancelled(id)) {
        cancelled.push_back(id);
        continue;
      }
      if (s.interrupted || s.received >= s.size || state.transfers.is_receive_paused(id)) continue;
      if (!stalled_since(now_ms, s.last_chunk_ts)) continue;
      // A chunk that is streaming keeps writing the partial file; one whose
      // sender fell silent holds the session without writing, and that
      // transfer has stalled all the same. Its writer saves the session.
      auto writer = table.try_lock_session(id);
      if (!writer && !stalled_since(now_ms, last_write_ms(s.temp_path))) continue;
      s.interrupted = true;
      mark_receive_paused(s.message);
      stalled.push_back({id, s, writer ? std::move(*writer) : UploadSessionTable::SessionLock{}});
    }
  }

  for (auto& entry : stalled) {
    if (entry.writer) {
      // The paused record counts what is durable.
      co_await settle_upload_writes(ctx, entry.id);
      auto settled = co_await table.find(entry.id);
      if (settled) entry.session = std::move(*settled);
    } else if (auto flusher = table.flusher(entry.id)) {
      // A chunk still streams; the count shown is what its session file holds.
      entry.session.received = flusher->recorded().received;
    }
    entry.session.message.transferred = entry.session.received;
    const ChatMessage stored = state.history->upsert_history_message(entry.session.message);
    announce_receive_paused(ctx, stored, entry.session.size, entry.session.received);
    if (entry.writer) save_upload_session(state, entry.id, entry.session);
    entry.writer.unlock();
  }
  for (const auto& id : cancelled) co_await cancel_upload_session(ctx, id);
  co_return stalled.size();
}

asio::awaitable<void> watch_stalled_receives(ServerContext ctx) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    co_await scan_stalled_receives(ctx, util::now_millis());
    timer.expires_after(kStallCheckPeriod);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

void start_stalled_receive_watchdog(ServerContext ctx) {
  const auto executor = ctx.app->runtime();
  asio::co_spawn(executor, watch_stalled_receives(std::move(ctx)), asio::detached);
}

}  // namespace corvane::server
