#pragma once

// Makes the bytes written to one incoming upload's partial file durable
// behind the writes, on a thread of its own so the network threads never
// wait for the disk, and records in the session file only what is durable:
// a crash can lose bytes that were not yet flushed, never bytes the session
// file counts. Requests coalesce: one flush and one session write cover
// every chunk written since the last. The session writes have a thread of
// their own, so the next chunk's flush need not wait for the last one's
// record (each is a few syncs of its own).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/wake.hpp"
#include "common/util/unique_fd.hpp"
#include "records/upload.hpp"

namespace corvane::server {

// What the session file counts.
struct RecordedCount {
  std::uint64_t received = 0;
  std::uint32_t expected_index = 0;
};

class UploadFlusher {
 public:
  // `recorded`: what the session file counts already. `on_recorded` runs on
  // the recording thread after each session write. `hold` delays each flush
  // (zero but in tests that need the gap between a write and its flush).
  UploadFlusher(const boost::asio::any_io_executor& executor, std::filesystem::path session_file,
                RecordedCount recorded, std::function<void(const UploadSession&)> on_recorded,
                std::chrono::milliseconds hold);
  // Records what was handed over, then stops.
  ~UploadFlusher();
  UploadFlusher(const UploadFlusher&) = delete;
  UploadFlusher& operator=(const UploadFlusher&) = delete;

  // The bytes the session counts were written through `fd` (or an earlier
  // one); the session is recorded once they are durable. A later session
  // replaces one not yet recorded.
  void wrote(util::UniqueFd fd, const UploadSession& session);
  // Records the session once everything handed over before is durable.
  void record(const UploadSession& session);
  // Drops what is not yet recorded and stops; the session file is left as
  // it stands, for the caller to replace or remove.
  void abandon();

  // Waits until the session file counts at least `bytes`; the system's text
  // when a flush failed (nothing after it is recorded then; what was
  // flushed before it is recorded by the time the failure is told).
  boost::asio::awaitable<std::expected<void, std::string>> recorded_at_least(std::uint64_t bytes);
  RecordedCount recorded() const;

 private:
  void flush_loop();
  void record_loop();
  // Wakes both threads and waits for them to end.
  void join();

  std::filesystem::path session_file_;
  std::function<void(const UploadSession&)> on_recorded_;
  std::chrono::milliseconds hold_;
  runtime::WakeUp recorded_signal_;

  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::vector<util::UniqueFd> unflushed_;
  std::optional<UploadSession> pending_;
  // Flushed, not yet recorded; a later one replaces it.
  std::optional<UploadSession> durable_;
  RecordedCount recorded_;
  // A flush failed: told once what was flushed before it is recorded.
  std::optional<std::string> flush_error_;
  std::optional<std::string> error_;
  bool stopping_ = false;
  bool abandoned_ = false;
  // The flushing thread has ended: the recording one ends once it has
  // recorded what that left.
  bool flushing_ended_ = false;
  std::thread flusher_;
  std::thread recorder_;
};

}  // namespace corvane::server
