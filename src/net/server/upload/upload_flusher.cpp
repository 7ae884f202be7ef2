/*
 * Syncs an upload's partial file and then writes its session file, on two threads that share one
 * mutex and one condition variable. wrote() queues a descriptor and replaces the waiting session;
 * flush_loop takes both, syncs, and hands the session on as durable_; record_loop writes it,
 * raises recorded_ and wakes those in recorded_at_least. Destruction drains this path, while
 * abandon() cuts it short.
 */
#include "net/server/upload/upload_flusher.hpp"

#include <unistd.h>

#include <cerrno>

#include "net/server/upload/partial_files.hpp"

namespace corvane::server {

namespace {

// How long a waiter sleeps before it looks again, should a wake-up be missed.
constexpr std::chrono::milliseconds kRecordedPoll{50};

}  // namespace

// The threads start inside the initializer list, so both must stay the last members: by then
// everything they read is constructed.
UploadFlusher::UploadFlusher(const boost::asio::any_io_executor& executor, std::filesystem::path session_file,
                             RecordedCount recorded, std::function<void(const UploadSession&)> on_recorded,
                             std::chrono::milliseconds hold)
    : session_file_(std::move(session_file)),
      on_recorded_(std::move(on_recorded)),
      hold_(hold),
      recorded_signal_(executor),
      recorded_(recorded),
      flusher_([this] { flush_loop(); }),
      recorder_([this] { record_loop(); }) {}

UploadFlusher::~UploadFlusher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  join();
}

void UploadFlusher::wrote(util::UniqueFd fd, const UploadSession& session) {
  {
    std::lock_guard lock(mutex_);
    if (fd) unflushed_.push_back(std::move(fd));
    pending_ = session;
  }
  work_.notify_all();
}

void UploadFlusher::record(const UploadSession& session) { wrote(util::UniqueFd(), session); }

// A sync or session write already under way is waited for, so once this returns neither thread
// touches the session file.
void UploadFlusher::abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    stopping_ = true;
    pending_.reset();
    durable_.reset();
    unflushed_.clear();
  }
  join();
  recorded_signal_.notify();
}

void UploadFlusher::join() {
  work_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  if (recorder_.joinable()) recorder_.join();
}

RecordedCount UploadFlusher::recorded() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

boost::asio::awaitable<std::expected<void, std::string>> UploadFlusher::recorded_at_least(std::uint64_t bytes) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // The error is tested before the count, and the count before abandonment: bytes already
      // recorded still succeed on an abandoned flusher.
      if (error_) co_return std::unexpected(*error_);
      if (recorded_.received >= bytes) co_return std::expected<void, std::string>{};
      if (abandoned_) co_return std::unexpected(system_error_text(ECANCELED));
    }
    co_await recorded_signal_.wait(kRecordedPoll);
  }
}

void UploadFlusher::flush_loop() {
  for (;;) {
    std::vector<util::UniqueFd> fds;
    UploadSession session;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return stopping_ || pending_; });
      if (abandoned_ || !pending_) break;
      if (hold_.count() > 0 && !stopping_) {
        // The lock is free during the hold, so pending_ may be replaced by a later session; the
        // one taken below is the newest.
        work_.wait_for(lock, hold_, [&] { return abandoned_; });
        if (abandoned_) break;
      }
      // Descriptors and session leave under one lock, so the session counts no bytes whose
      // descriptor is still queued.
      fds = std::move(unflushed_);
      unflushed_.clear();
      session = std::move(*pending_);
      pending_.reset();
    }
    std::optional<std::string> failed;
    for (const auto& fd : fds) {
      auto synced = sync_data(fd.get());
      if (!synced && !failed) failed = synced.error();
    }
    fds.clear();
    {
      std::lock_guard lock(mutex_);
      if (abandoned_) break;
      // A failed flush leaves the session file at its last durable count,
      // and nothing is recorded after it.
      if (failed) {
        flush_error_ = std::move(failed);
        stopping_ = true;
        pending_.reset();
        unflushed_.clear();
        break;
      }
      durable_ = std::move(session);
    }
    work_.notify_all();
  }
  {
    std::lock_guard lock(mutex_);
    flushing_ended_ = true;
  }
  work_.notify_all();
}

void UploadFlusher::record_loop() {
  for (;;) {
    UploadSession session;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return abandoned_ || durable_ || flushing_ended_; });
      if (abandoned_) return;
      // durable_ is looked at before the end is accepted, so the last flushed session is still
      // written on shutdown.
      if (!durable_) {
        // Ended with everything flushed recorded: a failure is told now.
        if (flush_error_) error_ = flush_error_;
        break;
      }
      session = std::move(*durable_);
      durable_.reset();
    }
    save_upload_session_file(session_file_, session);
    {
      std::lock_guard lock(mutex_);
      // Raised only after the file write has returned, never ahead of it.
      recorded_ = RecordedCount{session.received, session.expected_index};
    }
    if (on_recorded_) on_recorded_(session);
    recorded_signal_.notify();
  }
  recorded_signal_.notify();
}

}  // namespace corvane::server
