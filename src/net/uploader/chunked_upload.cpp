#include "net/uploader/chunked_upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/i18n/translations.hpp"
#include "common/util/percent.hpp"
#include "common/util/unique_fd.hpp"
#include "net/client/peer_client.hpp"
#include "net/uploader/single_upload.hpp"

namespace corvane::uploader {

namespace asio = boost::asio;

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

std::string with_err(std::string_view key, std::string_view err) {
  return i18n::translate_with_params(key, {{"err", err}});
}

std::string with_status(std::string_view key, unsigned status) {
  return i18n::translate_with_params(key, {{"status", net::http_status_text(status)}});
}

// The chunk buffer sent as it is, without a copy.
class ViewBody final : public net::RequestBody {
 public:
  explicit ViewBody(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::string content_type() const override { return "application/octet-stream"; }
  asio::awaitable<std::expected<std::string_view, std::string>> next() override {
    co_return std::exchange(bytes_, std::string_view{});
  }

 private:
  std::string_view bytes_;
};

net::HttpRequest upload_post(const UploadJob& job, std::string target, std::chrono::milliseconds timeout) {
  net::HttpRequest request;
  request.method = net::HttpMethod::Post;
  request.host = job.peer.ip;
  request.port = job.peer.port;
  request.target = std::move(target);
  request.timeout = timeout;
  request.read_body = false;
  return request;
}

// Reads until `want` bytes are in `into` or the file ends; the count, or
// the system's error text.
std::expected<std::uint64_t, std::string> fill(int fd, char* into, std::uint64_t want) {
  std::uint64_t filled = 0;
  while (filled < want) {
    const ssize_t n = ::read(fd, into + filled, static_cast<std::size_t>(want - filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::uint64_t>(n);
  }
  return filled;
}

// The file still has bytes past `size`: it grew while it was being sent.
std::expected<bool, std::string> has_more(int fd) {
  char probe = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &probe, 1);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return std::unexpected(errno_text(errno));
  }
}

asio::awaitable<void> send_abort(const UploadJob& job, const net::PeerHttpClient& client) {
  log_upload_line(*job.app, "chunked id=" + job.message.id + " abort reason=interrupted");
  net::HttpRequest abort = upload_post(job, "/api/upload/abort", kAbortTimeout);
  abort.headers = {{"x-lan-upload-id", job.message.id}, {"x-lan-reason", "interrupted"}};
  auto ignored = co_await client.send(std::move(abort));
  (void)ignored;
}

}  // namespace

std::uint64_t chunk_count(std::uint64_t size) { return size / CHUNK_SIZE + (size % CHUNK_SIZE != 0 ? 1 : 0); }

std::expected<ResumePoint, std::string> read_resume_point(std::string_view body, std::uint64_t size) {
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  ResumePoint point;
  if (answer.is_object()) {
    auto received = answer.find("received");
    if (received != answer.end() && received->is_number_unsigned()) {
      point.offset = std::min(received->get<std::uint64_t>(), size);
    }
  }
  point.next_index = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(point.offset / CHUNK_SIZE, std::numeric_limits<std::uint32_t>::max()));
  if (answer.is_object()) {
    auto expected = answer.find("expectedIndex");
    if (expected != answer.end() && expected->is_number_unsigned()) {
      const auto value = expected->get<std::uint64_t>();
      if (value <= std::numeric_limits<std::uint32_t>::max()) point.next_index = static_cast<std::uint32_t>(value);
    }
  }
  return point;
}

std::vector<std::pair<std::string, std::string>> chunk_headers(const UploadMeta& meta, std::uint32_t index,
                                                               std::uint64_t length) {
  const std::string index_text = std::to_string(index);
  return {
      {"content-length", std::to_string(length)},
      {"x-lan-upload-id", meta.id},
      {"x-lan-chunk-index", index_text},
      {"x-file-id", meta.id},
      {"x-file-name", util::percent_encode(meta.file_name)},
      {"x-total-size", std::to_string(meta.size)},
      {"x-chunk-index", index_text},
      {"x-total-chunks", std::to_string(chunk_count(meta.size))},
      {"x-message-id", meta.id},
      {"x-sender-code", meta.from},
      {"x-sender-name", util::percent_encode(meta.from_name)},
      {"x-sender-platform", "windows"},
      {"content-type", "application/octet-stream"},
  };
}

asio::awaitable<UploadOutcome> upload_file_chunked(UploadJob& job) {
  const std::string& id = job.message.id;
  const std::uint64_t size = job.size;
  const UploadMeta meta = build_upload_meta(job);
  const std::string base = net::peer_url(job.peer.ip, job.peer.port, "/api/upload");
  const net::PeerHttpClient client(net::kTransferClient);

  // Start and resume: none of these failures leaves anything to abort.
  const auto started = std::chrono::steady_clock::now();
  net::HttpRequest init = upload_post(job, "/api/upload/init", kInitTimeout);
  init.body = net::json_body(upload_meta_to_json(meta));
  init.read_body = true;
  auto init_answer = co_await client.send(std::move(init));
  if (!init_answer)
    co_return std::unexpected(with_err("backend.sender.initChunkUploadFailed", init_answer.error().describe()));
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  log_upload_line(*job.app, "chunked id=" + id + " init -> " + base +
                                "/init resp=" + net::http_status_text(init_answer->status) + " in " +
                                std::to_string(took) + "ms total_chunks=" + std::to_string(chunk_count(size)));
  if (!init_answer->success())
    co_return std::unexpected(with_status("backend.sender.receiverRejectedStatus", init_answer->status));
  auto resume = read_resume_point(init_answer->body, size);
  if (!resume) co_return std::unexpected(with_err("backend.sender.parseResumeFailed", resume.error()));
  log_upload_line(*job.app, "chunked id=" + id + " resume received=" + std::to_string(resume->offset) +
                                " expected_index=" + std::to_string(resume->next_index));

  util::UniqueFd file(::open(job.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) co_return std::unexpected(with_err("backend.sender.openFileFailed", errno_text(errno)));
  if (resume->offset != 0) {
    if (::lseek(file.get(), static_cast<off_t>(resume->offset), SEEK_SET) < 0)
      co_return std::unexpected(with_err("backend.sender.seekResumeFailed", errno_text(errno)));
    log_upload_line(*job.app, "chunked id=" + id + " seek file to " + std::to_string(resume->offset));
    emit_upload_progress(*job.app, *job.state, job_progress(job, resume->offset, MessageStatus::Sending));
  }

  std::vector<char> buffer(CHUNK_SIZE);
  std::uint64_t sent = resume->offset;
  std::uint32_t index = resume->next_index;
  std::string failure;

  for (;;) {
    const StopReason before_read = co_await hold_while_paused(job);
    if (before_read != StopReason::None) co_return std::unexpected(cancelled_text());

    // Only as much as is left of the size: a file that shrank or grew ends
    // the run before its last chunk, so the receiver never completes it.
    const std::uint64_t want = std::min<std::uint64_t>(CHUNK_SIZE, size - sent);
    auto filled = fill(file.get(), buffer.data(), want);
    if (!filled) {
      failure = with_err("backend.sender.readFileChunkFailed", filled.error());
      break;
    }
    if (*filled < want) {
      failure = with_err("backend.sender.readFileChunkFailed", changed_file_text(size, sent + *filled));
      break;
    }
    if (sent + *filled == size) {
      auto more = has_more(file.get());
      if (!more) {
        failure = with_err("backend.sender.readFileChunkFailed", more.error());
        break;
      }
      if (*more) {
        failure = with_err("backend.sender.readFileChunkFailed",
                           changed_file_text(size, file_length_at_least(file.get(), size + 1)));
        break;
      }
    }
    if (*filled == 0) break;

    const StopReason before_send = co_await hold_while_paused(job);
    if (before_send != StopReason::None) co_return std::unexpected(cancelled_text());
    net::HttpRequest chunk = upload_post(job, "/api/upload/chunk", kChunkTimeout);
    chunk.headers = chunk_headers(meta, index, *filled);
    chunk.body = std::make_unique<ViewBody>(std::string_view(buffer.data(), static_cast<std::size_t>(*filled)));
    auto answer = co_await client.send(std::move(chunk));
    if (!answer) {
      failure = describe_request_error("backend.sender.chunkUploadInterrupted", answer.error());
      break;
    }
    if (!answer->success()) {
      failure = with_status("backend.sender.chunkUploadFailedStatus", answer->status);
      break;
    }
    sent += *filled;
    log_upload_line(*job.app, "chunked id=" + id + " chunk #" + std::to_string(index) +
                                  " ok bytes=" + std::to_string(*filled) + " sent=" + std::to_string(sent) + "/" +
                                  std::to_string(size));
    ++index;
    emit_upload_progress(
        *job.app, *job.state,
        job_progress(job, sent, job.control->is_paused() ? MessageStatus::Paused : MessageStatus::Sending));
  }

  if (failure.empty()) {
    const StopReason before_complete = co_await hold_while_paused(job);
    if (before_complete != StopReason::None) co_return std::unexpected(cancelled_text());
    net::HttpRequest complete = upload_post(job, "/api/upload/complete", kCompleteTimeout);
    complete.headers = {{"x-lan-upload-id", id}};
    auto answer = co_await client.send(std::move(complete));
    if (!answer) {
      failure = with_err("backend.sender.finishUploadFailed", answer.error().describe());
    } else {
      log_upload_line(*job.app, "chunked id=" + id + " complete resp=" + net::http_status_text(answer->status));
      // Only the receiver's word that it holds the whole file ends the
      // upload as done.
      if (answer->success()) co_return UploadOutcome{};
      failure = with_status("backend.sender.receiverConfirmFailed", answer->status);
    }
  }

  if (stop_reason(job) == StopReason::None) co_await send_abort(job, client);
  co_return std::unexpected(failure);
}

}  // namespace corvane::uploader
