/*
 * Sends one file as the body of a single POST and turns the answer's status into success or an
 * error text. upload_file_single opens the file and moves it into a body stream, which hands out
 * either buffered pieces or stretches of the open descriptor. Both ways pass the pause gate before
 * each step and advance the same byte count, which drives the progress events and is held against
 * job.size to notice a changed length.
 */
#include "net/uploader/single_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/i18n/translations.hpp"
#include "common/util/percent.hpp"
#include "core/app/app_handle.hpp"

namespace corvane::uploader {

namespace asio = boost::asio;

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

// A read that is not cut short by a signal.
ssize_t read_some(int fd, char* into, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, into, count);
    // Only EINTR repeats the call; a short count goes back as it is, so callers must work with
    // what they got.
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

// pread leaves the descriptor's own position alone, so a look past the end does not shift where
// read_some goes on.
ssize_t read_at(int fd, char* into, std::size_t count, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, into, count, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::expected<void, std::string> check_not_grown(int fd, std::uint64_t size) {
  char past_end = 0;
  // At the end of the file this reads 0 bytes. With size 100, a byte found at offset 100 proves a
  // length of at least 101, which is reported even if fstat fails.
  const ssize_t got = read_at(fd, &past_end, 1, size);
  if (got < 0) return std::unexpected(errno_text(errno));
  if (got > 0) return std::unexpected(changed_file_text(size, file_length_at_least(fd, size + 1)));
  return {};
}

std::uint64_t file_length_at_least(int fd, std::uint64_t at_least) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return at_least;
  // The file may shrink between the read and fstat; the maximum keeps the text from naming less
  // than was already seen.
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), at_least);
}

std::string changed_file_text(std::uint64_t expected, std::uint64_t found) {
  return "the file changed while it was sent: " + std::to_string(expected) + " bytes expected, " +
         std::to_string(found) + " found";
}

// The job is held by reference and must outlive the stream.
UploadBodyStream::UploadBodyStream(UploadJob& job, util::UniqueFd file)
    : job_(job), file_(std::move(file)), buffer_(kSingleReadBytes + 1) {}

asio::awaitable<std::expected<std::string_view, std::string>> UploadBodyStream::next_upload_body_piece() {
  const StopReason stop = co_await hold_while_paused(job_);
  // Every stop reason gives the same text here; upload_file tells them apart through stop_reason
  // and job.stopped.
  if (stop != StopReason::None) co_return std::unexpected(cancelled_text());

  const std::uint64_t remaining = job_.size - sent_;
  // Near the end one byte more than is left is asked for: getting it means
  // the file grew, and the last piece is then never sent.
  const std::size_t want = remaining < kSingleReadBytes ? static_cast<std::size_t>(remaining) + 1 : kSingleReadBytes;
  // Reads on from the descriptor's own position, not from sent_, so the two must advance together.
  const ssize_t got = read_some(file_.get(), buffer_.data(), want);
  if (got < 0) co_return std::unexpected(errno_text(errno));
  const auto n = static_cast<std::uint64_t>(got);
  if (n > remaining)
    co_return std::unexpected(changed_file_text(job_.size, file_length_at_least(file_.get(), sent_ + n)));
  // Zero bytes is the regular end only when nothing remains; otherwise the file is shorter than
  // promised, and sent_ is its length as found.
  if (n == 0) {
    if (remaining == 0) co_return std::string_view{};
    co_return std::unexpected(changed_file_text(job_.size, sent_));
  }

  sent_ += n;
  // With full pieces of 131072 bytes, seven make 917504 and stay silent; the eighth makes 1048576,
  // more than the step, and is reported.
  if (sent_ - reported_ > kSingleProgressStep || sent_ == job_.size) {
    reported_ = sent_;
    emit_upload_progress(*job_.app, *job_.state, job_progress(job_, sent_, MessageStatus::Sending));
  }
  // The view points into buffer_, which the next call overwrites.
  co_return std::string_view(buffer_.data(), static_cast<std::size_t>(n));
}

asio::awaitable<std::expected<net::FileStretch, std::string>> UploadBodyStream::next_stretch() {
  const StopReason stop = co_await hold_while_paused(job_);
  if (stop != StopReason::None) co_return std::unexpected(cancelled_text());

  const std::uint64_t remaining = job_.size - sent_;
  const std::uint64_t want = std::min<std::uint64_t>(remaining, kSingleReadBytes);
  // Also true when nothing remains, so the length is checked once more before the end is
  // signalled.
  if (want == remaining) {
    // The end of the file goes out only while the file has not grown.
    auto same = check_not_grown(file_.get(), job_.size);
    if (!same) co_return std::unexpected(std::move(same.error()));
  }
  const net::FileStretch stretch{file_.get(), sent_, want};
  // The empty stretch marks the end; returning here keeps the final progress report from being
  // repeated.
  if (want == 0) co_return stretch;
  // Counted when handed out, before the connection has sent it, so progress can run ahead by one
  // stretch.
  sent_ += want;
  if (sent_ - reported_ > kSingleProgressStep || sent_ == job_.size) {
    reported_ = sent_;
    emit_upload_progress(*job_.app, *job_.state, job_progress(job_, sent_, MessageStatus::Sending));
  }
  co_return stretch;
}

std::string UploadBodyStream::stretch_cut_short(std::uint64_t at) { return changed_file_text(job_.size, at); }

std::vector<std::pair<std::string, std::string>> single_upload_headers(const UploadMeta& meta) {
  // The same size that the body stream reports, so the announced length and the body agree.
  const std::string size = std::to_string(meta.size);
  return {
      {"content-length", size},
      {"x-lan-meta", upload_meta_to_header(meta)},
      {"x-message-id", meta.id},
      {"x-sender-code", meta.from},
      {"x-sender-name", util::percent_encode(meta.from_name)},
      {"x-sender-platform", "windows"},
      {"x-file-name", util::percent_encode(meta.file_name)},
      {"x-file-size", size},
      {"x-mime-type", "application/octet-stream"},
      {"content-type", "application/octet-stream"},
  };
}

asio::awaitable<UploadOutcome> upload_file_single(UploadJob& job) {
  util::UniqueFd file(::open(job.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    co_return std::unexpected(
        i18n::translate_with_params("backend.sender.openFileFailed", {{"err", errno_text(errno)}}));
  }
  const UploadMeta meta = build_upload_meta(job);
  const std::string& id = job.message.id;
  log_upload_line(*job.app, "single id=" + id + " size=" + std::to_string(job.size) + " -> " +
                                net::peer_url(job.peer.ip, job.peer.port, "/api/upload"));

  net::HttpRequest request;
  request.method = net::HttpMethod::Post;
  request.host = job.peer.ip;
  request.port = job.peer.port;
  request.target = "/api/upload";
  request.headers = single_upload_headers(meta);
  // The stream refers to this coroutine's job, which stays valid because the send is awaited here.
  request.body = std::make_unique<UploadBodyStream>(job, std::move(file));
  request.read_body = false;

  const net::PeerHttpClient client(net::kTransferClient);
  auto answer = co_await client.send(std::move(request));
  // No answer at all ends here; an answer with a non-success status gets its own text below.
  if (!answer) co_return std::unexpected(describe_request_error("backend.sender.uploadInterrupted", answer.error()));
  const std::string status = net::http_status_text(answer->status);
  log_upload_line(*job.app, "single id=" + id + " resp=" + status);
  if (!answer->success()) {
    co_return std::unexpected(i18n::translate_with_params("backend.sender.receiverFailedStatus", {{"status", status}}));
  }
  co_return UploadOutcome{};
}

}  // namespace corvane::uploader
