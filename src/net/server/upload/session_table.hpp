#pragma once

// The table of incoming chunked uploads of this device, shared by the chunk
// routes, the stalled-receive watchdog and the resume at start.
//
// Two kinds of lock: the table's own asynchronous mutex guards the map and
// is held for in-memory work only; a per-upload-id lock admits one writer of
// a session at a time (its partial file, its session file and its entry), so
// a chunk may stream from the network without holding up other uploads.
// Order: the id lock first, then the table's mutex; never the reverse.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/runtime/wake.hpp"
#include "net/server/upload/upload_flusher.hpp"
#include "records/upload.hpp"

namespace corvane {

// A file whose size is below this travels in one request to /api/upload; a
// file of this size or more travels in chunks.
inline constexpr std::uint64_t SINGLE_UPLOAD_LIMIT = 100ull * 1024 * 1024;
// Length of every chunk but the last.
inline constexpr std::uint64_t CHUNK_SIZE = 8ull * 1024 * 1024;

struct UploadSessionTable {
  explicit UploadSessionTable(const boost::asio::any_io_executor& executor);
  UploadSessionTable(const UploadSessionTable&) = delete;
  UploadSessionTable& operator=(const UploadSessionTable&) = delete;

  // Held while reading or changing `sessions`; never across network or disk
  // waits except where the resume at start says so.
  boost::asio::awaitable<runtime::Permit> lock();

  // Open sessions by upload id, in id order.
  std::map<std::string, UploadSession> sessions;

  class SessionLock {
   public:
    SessionLock() = default;
    SessionLock(SessionLock&&) noexcept = default;
    SessionLock& operator=(SessionLock&& o) noexcept;
    ~SessionLock();
    void unlock();
    explicit operator bool() const { return entry_ != nullptr; }

   private:
    friend struct UploadSessionTable;
    struct Entry;
    SessionLock(UploadSessionTable* table, std::string id, std::shared_ptr<Entry> entry)
        : table_(table), id_(std::move(id)), entry_(std::move(entry)) {}
    UploadSessionTable* table_ = nullptr;
    std::string id_;
    std::shared_ptr<Entry> entry_;
  };

  // The writer's lock of one upload id; waits while another writer has it.
  boost::asio::awaitable<SessionLock> lock_session(const std::string& id);
  // The same without waiting; none while another writer has it.
  std::optional<SessionLock> try_lock_session(const std::string& id);

  // Copies under the table's mutex.
  boost::asio::awaitable<std::optional<UploadSession>> find(const std::string& id);
  boost::asio::awaitable<void> put(const std::string& id, UploadSession session);
  boost::asio::awaitable<std::optional<UploadSession>> take(const std::string& id);

  // The flusher of an upload whose written chunks are on their way to the
  // disk; none when its session file counts everything. The caller holds
  // the id's session lock for these three.
  std::shared_ptr<server::UploadFlusher> flusher(const std::string& id);
  // The id's flusher, made when it has none; `recorded` is what its session
  // file counts now.
  std::shared_ptr<server::UploadFlusher> flusher_for(const std::string& id, std::filesystem::path session_file,
                                                     server::RecordedCount recorded,
                                                     std::function<void(const UploadSession&)> on_recorded);
  // Ends the id's flusher: what it was handed is recorded first, unless
  // `abandon` drops it.
  void end_flusher(const std::string& id, bool abandon);

 private:
  std::shared_ptr<SessionLock::Entry> enter(const std::string& id);
  void leave(const std::string& id, const std::shared_ptr<SessionLock::Entry>& entry);

  boost::asio::any_io_executor executor_;
  runtime::Semaphore mutex_;
  // In-memory bookkeeping of the id locks only; never held across a wait.
  std::mutex entries_mutex_;
  std::unordered_map<std::string, std::shared_ptr<SessionLock::Entry>> entries_;
  // Each flush waits this long first; only tests set it, through
  // CORVANE_TEST_FLUSH_HOLD_MS, to reach the gap between a write and its flush.
  std::chrono::milliseconds flush_hold_{0};
  std::mutex flushers_mutex_;
  std::unordered_map<std::string, std::shared_ptr<server::UploadFlusher>> flushers_;
};

}  // namespace corvane
