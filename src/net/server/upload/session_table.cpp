/*
 * Keeps the open upload sessions and hands out the lock and the flusher that belong to an upload
 * id. A writer locks the id first and then calls find, put or take, which hold the table's mutex
 * just for their own map access. Lock entries are made on demand and counted, so an id that nobody
 * uses has none. The entries and the flushers have plain mutexes of their own, which are not held
 * over a co_await.
 */
#include "net/server/upload/session_table.hpp"

#include <cstdlib>

#include "common/util/test_hooks.hpp"
#include "net/server/upload/upload_headers.hpp"

namespace corvane {

// The single permit makes `writer` a lock that a coroutine can await without blocking its thread.
// `users` is changed only under entries_mutex_.
struct UploadSessionTable::SessionLock::Entry {
  explicit Entry(const boost::asio::any_io_executor& ex) : writer(ex, 1) {}
  runtime::Semaphore writer;
  // Holders and waiters; the entry goes when the last one leaves.
  std::size_t users = 0;
};

UploadSessionTable::UploadSessionTable(const boost::asio::any_io_executor& executor)
    : executor_(executor), mutex_(executor, 1) {
  if (const char* hold = std::getenv("CORVANE_TEST_FLUSH_HOLD_MS"); util::test_hooks_enabled() && hold && *hold) {
    // Text that does not parse as a number counts as 0, which means no hold.
    flush_hold_ = std::chrono::milliseconds(server::parse_u32_decimal(hold).value_or(0));
  }
}

std::shared_ptr<server::UploadFlusher> UploadSessionTable::flusher(const std::string& id) {
  std::lock_guard guard(flushers_mutex_);
  auto it = flushers_.find(id);
  return it == flushers_.end() ? nullptr : it->second;
}

std::shared_ptr<server::UploadFlusher> UploadSessionTable::flusher_for(
    const std::string& id, std::filesystem::path session_file, server::RecordedCount recorded,
    std::function<void(const UploadSession&)> on_recorded) {
  std::lock_guard guard(flushers_mutex_);
  // A new id gets an empty slot here, filled under the same lock. When the id already has a
  // flusher, the other arguments are ignored and those of the first call stay in force.
  auto& slot = flushers_[id];
  if (!slot) {
    slot = std::make_shared<server::UploadFlusher>(executor_, std::move(session_file), recorded, std::move(on_recorded),
                                                   flush_hold_);
  }
  return slot;
}

void UploadSessionTable::end_flusher(const std::string& id, bool abandon) {
  std::shared_ptr<server::UploadFlusher> ended;
  {
    std::lock_guard guard(flushers_mutex_);
    auto it = flushers_.find(id);
    if (it == flushers_.end()) return;
    // Moved out so that abandoning the flusher, and destroying it if this was the last reference,
    // happens after the mutex is released.
    ended = std::move(it->second);
    flushers_.erase(it);
  }
  if (abandon) ended->abandon();
}

boost::asio::awaitable<runtime::Permit> UploadSessionTable::lock() {
  co_await mutex_.acquire();
  co_return runtime::Permit(&mutex_);
}

std::shared_ptr<UploadSessionTable::SessionLock::Entry> UploadSessionTable::enter(const std::string& id) {
  std::lock_guard guard(entries_mutex_);
  auto& slot = entries_[id];
  if (!slot) slot = std::make_shared<SessionLock::Entry>(executor_);
  // Counted before the wait for the permit. Otherwise a leaving holder could erase the entry under
  // a waiter, and the next caller would get a fresh semaphore and write beside it.
  ++slot->users;
  return slot;
}

void UploadSessionTable::leave(const std::string& id, const std::shared_ptr<SessionLock::Entry>& entry) {
  std::lock_guard guard(entries_mutex_);
  if (--entry->users == 0) entries_.erase(id);
}

boost::asio::awaitable<UploadSessionTable::SessionLock> UploadSessionTable::lock_session(const std::string& id) {
  auto entry = enter(id);
  co_await entry->writer.acquire();
  co_return SessionLock(this, id, std::move(entry));
}

std::optional<UploadSessionTable::SessionLock> UploadSessionTable::try_lock_session(const std::string& id) {
  auto entry = enter(id);
  if (!entry->writer.try_acquire()) {
    // Takes back the count from enter; without this `users` would never reach 0 and the entry
    // would stay in the map.
    leave(id, entry);
    return std::nullopt;
  }
  return SessionLock(this, id, std::move(entry));
}

UploadSessionTable::SessionLock& UploadSessionTable::SessionLock::operator=(SessionLock&& o) noexcept {
  if (this != &o) {
    // The lock held so far is given up before the other one is taken over, so its waiters are not
    // kept out.
    unlock();
    table_ = std::exchange(o.table_, nullptr);
    id_ = std::move(o.id_);
    entry_ = std::move(o.entry_);
  }
  return *this;
}

UploadSessionTable::SessionLock::~SessionLock() { unlock(); }

// May be called repeatedly: entry_ is emptied first, so the destructor after an explicit unlock
// finds nothing to do, and the same goes for a lock that was moved from.
void UploadSessionTable::SessionLock::unlock() {
  if (!entry_) return;
  auto entry = std::move(entry_);
  entry_ = nullptr;
  // The permit goes to a waiter first, who still counts as a user.
  entry->writer.release();
  table_->leave(id_, entry);
}

boost::asio::awaitable<std::optional<UploadSession>> UploadSessionTable::find(const std::string& id) {
  auto guard = co_await lock();
  auto it = sessions.find(id);
  if (it == sessions.end()) co_return std::nullopt;
  // A copy, so changes to it reach the table only through put.
  co_return it->second;
}

boost::asio::awaitable<void> UploadSessionTable::put(const std::string& id, UploadSession session) {
  auto guard = co_await lock();
  sessions[id] = std::move(session);
}

boost::asio::awaitable<std::optional<UploadSession>> UploadSessionTable::take(const std::string& id) {
  auto guard = co_await lock();
  auto it = sessions.find(id);
  if (it == sessions.end()) co_return std::nullopt;
  UploadSession out = std::move(it->second);
  sessions.erase(it);
  co_return out;
}

}  // namespace corvane
