/*
 * Sends one file to a peer in sequence: the init answer sets the starting offset and index, a loop
 * posts the chunks, and a last request asks for completion. The loop owns the open file, the read
 * buffer, the bytes sent and the next index; a chunk's body borrows the first two and reads at its
 * own offset. A broken file is reported through a side channel, so that it can be told from a
 * network error. The run ends by early return when nothing is to be aborted, otherwise through the
 * shared tail that closes the connection and may send an abort.
 */
#include "net/uploader/chunked_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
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

// Pieces of a chunk are read into one buffer of this size and go out as
// they come, so reading the file overlaps sending it.
constexpr std::size_t kChunkReadBytes = 1024 * 1024;

// One chunk streamed from the file: `length` bytes from `offset`. The last
// chunk of the file asks for one byte more with its last piece, so a file
// that grew breaks the request before the receiver has the whole size. A
// file that fails or changes ends the body with an error, kept in
// `file_error`.
class ChunkBody final : public net::RequestBody {
 public:
  // The buffer and the error slot are borrowed and must outlive the body. They belong to the
  // upload's coroutine, which waits for the answer before it moves on, so one chunk at a time uses
  // the buffer.
  ChunkBody(int fd, std::uint64_t size, std::uint64_t offset, std::uint64_t length, std::vector<char>& buffer,
            std::optional<std::string>& file_error)
      : fd_(fd), size_(size), offset_(offset), length_(length), buffer_(buffer), file_error_(file_error) {}
  std::uint64_t size() const override { return length_; }
  std::string content_type() const override { return "application/octet-stream"; }
  // An empty view ends the body. A returned view points into the shared buffer and holds until the
  // next call overwrites it.
  asio::awaitable<std::expected<std::string_view, std::string>> next() override {
    if (done_ == length_) co_return std::string_view{};
    // One byte of the buffer stays free for the growth probe. With size 3,500,000, offset
    // 2,000,000 and length 1,500,000, the first piece asks for 1,048,576 bytes and ends at
    // 3,048,576; the second wants 451,424, ends at the file's size and so asks for 451,425.
    const std::uint64_t want = std::min<std::uint64_t>(buffer_.size() - 1, length_ - done_);
    const std::uint64_t at = offset_ + done_;
    const bool ends_file = at + want == size_;
    const ssize_t got = read_at(fd_, buffer_.data(), static_cast<std::size_t>(want + (ends_file ? 1 : 0)), at);
    if (got < 0) co_return fail(errno_text(errno));
    const auto n = static_cast<std::uint64_t>(got);
    // More than wanted can arrive only when the extra byte was asked for, so the file has grown.
    // The piece is withheld, which leaves the request short of its declared length.
    if (n > want) co_return fail(changed_file_text(size_, file_length_at_least(fd_, size_ + 1)));
    // Bytes were still due here, so reading none means that the file now ends at this position. A
    // short but non-empty read is fine: the next call goes on from there.
    if (n == 0) co_return fail(changed_file_text(size_, at));
    done_ += n;
    co_return std::string_view(buffer_.data(), static_cast<std::size_t>(n));
  }

  bool sends_from_file() const override { return true; }
  // Hands out the rest of the chunk as one range of the file and counts it as done at once, so the
  // following call returns the empty stretch that marks the end.
  asio::awaitable<std::expected<net::FileStretch, std::string>> next_stretch() override {
    const std::uint64_t at = offset_ + done_;
    const std::uint64_t want = length_ - done_;
    if (want == 0) co_return net::FileStretch{fd_, at, 0};
    if (at + want == size_) {
      // The end of the file goes out only while the file has not grown.
      auto same = check_not_grown(fd_, size_);
      if (!same) co_return fail(std::move(same.error()));
    }
    done_ = length_;
    co_return net::FileStretch{fd_, at, want};
  }
  // Goes through fail() for its side effect: the text is stored for the upload loop as well as
  // returned.
  std::string stretch_cut_short(std::uint64_t at) override { return fail(changed_file_text(size_, at)).error(); }

 private:
  std::unexpected<std::string> fail(std::string text) {
    // The copy has to come before the move below, or the caller's slot would receive an emptied
    // string.
    file_error_ = text;
    return std::unexpected(std::move(text));
  }

  int fd_;
  std::uint64_t size_;
  std::uint64_t offset_;
  std::uint64_t length_;
  std::uint64_t done_ = 0;
  std::vector<char>& buffer_;
  std::optional<std::string>& file_error_;
};

// The open file's length; the system's text when it cannot be read.
std::expected<std::uint64_t, std::string> file_length(int fd) {
  struct stat st {};
  // Asks the open descriptor, not the path: a file renamed over the path goes unnoticed, and the
  // run keeps sending the one it opened.
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

net::HttpRequest upload_post(const UploadJob& job, std::string target, std::chrono::milliseconds timeout) {
  net::HttpRequest request;
  request.method = net::HttpMethod::Post;
  request.host = job.peer.ip;
  request.port = job.peer.port;
  request.target = std::move(target);
  request.timeout = timeout;
  // The status decides all requests but init, which turns reading the body back on for its resume
  // point.
  request.read_body = false;
  return request;
}

asio::awaitable<void> send_abort(const UploadJob& job, const net::PeerHttpClient& client) {
  log_upload_line(*job.app, "chunked id=" + job.message.id + " abort reason=interrupted");
  net::HttpRequest abort = upload_post(job, "/api/upload/abort", kAbortTimeout);
  abort.headers = {{"x-lan-upload-id", job.message.id}, {"x-lan-reason", "interrupted"}};
  // The upload has already failed with its own error, so the abort's result changes nothing; its
  // short timeout limits how long that error is held back.
  auto ignored = co_await client.send(std::move(abort));
  (void)ignored;
}

}  // namespace

// Dividing first avoids the overflow that adding CHUNK_SIZE - 1 to a huge size could cause. A size
// of 2 * CHUNK_SIZE + 1 gives 3, an exact multiple adds nothing, and 0 gives 0.
std::uint64_t chunk_count(std::uint64_t size) { return size / CHUNK_SIZE + (size % CHUNK_SIZE != 0 ? 1 : 0); }

std::expected<ResumePoint, std::string> read_resume_point(std::string_view body, std::uint64_t size) {
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  ResumePoint point;
  // Valid JSON that is not an object, such as [], is no error: the run starts at offset 0 with
  // index 0.
  if (answer.is_object()) {
    auto received = answer.find("received");
    if (received != answer.end() && received->is_number_unsigned()) {
      // The cap keeps size - sent from wrapping round in the upload loop. With a size of 800, a
      // received of 900 becomes 800, and the run goes on to complete without sending a chunk.
      point.offset = std::min(received->get<std::uint64_t>(), size);
    }
  }
  // Rounds down: an offset of two and a half chunks gives index 2. The limit is applied before the
  // cast, which would otherwise drop the high bits.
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

// The total counts the chunks of the whole file, also on a resumed run. Both names are
// percent-encoded, as a header value cannot carry arbitrary text such as line breaks.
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
  // Init, the chunks and complete share one connection while the receiver
  // keeps it open.
  net::PeerConnection connection(client);

  // Start and resume: none of these failures leaves anything to abort.
  const auto started = std::chrono::steady_clock::now();
  auto init_answer = co_await connection.send([&] {
    net::HttpRequest init = upload_post(job, "/api/upload/init", kInitTimeout);
    init.body = net::json_body(upload_meta_to_json(meta));
    init.read_body = true;
    return init;
  });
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
    // Shows the resumed position at once; otherwise progress would stay silent until the first new
    // chunk is confirmed.
    emit_upload_progress(*job.app, *job.state, job_progress(job, resume->offset, MessageStatus::Sending));
  }

  // Allocated once and reused by all chunks; the additional byte is room for the growth probe in
  // ChunkBody::next().
  std::vector<char> buffer(kChunkReadBytes + 1);
  std::uint64_t sent = resume->offset;
  std::uint32_t index = resume->next_index;
  std::string failure;

  for (;;) {
    // At most one chunk is in flight: a pause holds before the next one.
    const StopReason before_chunk = co_await hold_while_paused(job);
    if (before_chunk != StopReason::None) co_return std::unexpected(cancelled_text());

    // A file that shrank or grew ends the run before its next chunk, so the
    // receiver never completes it.
    const auto length_now = file_length(file.get());
    if (!length_now) {
      failure = with_err("backend.sender.readFileChunkFailed", length_now.error());
      break;
    }
    // Stands before the test that ends the loop, so the length is checked once more after the last
    // chunk. A file that fits one chunk passes here twice: before its chunk and before complete.
    if (*length_now != size) {
      failure = with_err("backend.sender.readFileChunkFailed", changed_file_text(size, *length_now));
      break;
    }
    if (sent >= size) break;

    // A chunk starts at the confirmed offset, not at index * CHUNK_SIZE, so after a resume in
    // mid-chunk the boundaries shift and the index is just the number sent along.
    const std::uint64_t length = std::min<std::uint64_t>(CHUNK_SIZE, size - sent);
    std::optional<std::string> file_error;
    // The request is made inside a function, so each call builds a fresh body that starts at the
    // chunk's first byte. The offset and index it captures stay put until the answer has been
    // judged.
    auto answer = co_await connection.send([&] {
      net::HttpRequest chunk = upload_post(job, "/api/upload/chunk", kChunkTimeout);
      chunk.headers = chunk_headers(meta, index, length);
      chunk.body = std::make_unique<ChunkBody>(file.get(), size, sent, length, buffer, file_error);
      return chunk;
    });
    if (!answer) {
      // A body that fails also fails the request, so the file's own error takes precedence over
      // the connection error it caused.
      failure = file_error ? with_err("backend.sender.readFileChunkFailed", *file_error)
                           : describe_request_error("backend.sender.chunkUploadInterrupted", answer.error());
      break;
    }
    if (!answer->success()) {
      failure = with_status("backend.sender.chunkUploadFailedStatus", answer->status);
      break;
    }
    // Advances only after a success status, so the reported progress never counts bytes of a
    // refused or broken chunk.
    sent += length;
    log_upload_line(*job.app, "chunked id=" + id + " chunk #" + std::to_string(index) +
                                  " ok bytes=" + std::to_string(length) + " sent=" + std::to_string(sent) + "/" +
                                  std::to_string(size));
    ++index;
    // A pause may be requested while the chunk is in flight. Its bytes are still reported, but as
    // paused, so that the display does not jump back to sending.
    emit_upload_progress(
        *job.app, *job.state,
        job_progress(job, sent, job.control->is_paused() ? MessageStatus::Paused : MessageStatus::Sending));
  }

  // An empty text means that the loop ended with the whole file sent. A pause at this point holds
  // back complete, and a cancel still stops the upload.
  if (failure.empty()) {
    const StopReason before_complete = co_await hold_while_paused(job);
    if (before_complete != StopReason::None) co_return std::unexpected(cancelled_text());
    auto answer = co_await connection.send([&] {
      net::HttpRequest complete = upload_post(job, "/api/upload/complete", kCompleteTimeout);
      complete.headers = {{"x-lan-upload-id", id}};
      return complete;
    });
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

  connection.close();
  // A run that was stopped on purpose sends no abort: the request's reason, "interrupted", is
  // meant for failures. It goes through the client, since the connection has just been closed.
  if (stop_reason(job) == StopReason::None) co_await send_abort(job, client);
  co_return std::unexpected(failure);
}

}  // namespace corvane::uploader
