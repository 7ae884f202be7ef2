#pragma once

// A file below SINGLE_UPLOAD_LIMIT goes to the peer in one POST /api/upload
// whose body is streamed from the disk piece by piece, holding still while
// the transfer is paused and breaking off when it is cancelled.

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/util/unique_fd.hpp"
#include "net/client/peer_client.hpp"
#include "net/uploader/upload_task.hpp"

namespace corvane::uploader {

// Pieces of the body are read into one buffer of this size.
inline constexpr std::size_t kSingleReadBytes = 131072;
// Progress is reported once more than this many bytes were sent since the
// last report, and at the end.
inline constexpr std::uint64_t kSingleProgressStep = 1048575;

// The request body: the file from its start, exactly `size` bytes. A file
// that turns out shorter or longer than that ends the body with an error
// before its last byte goes out, so the receiver never takes a changed
// file for a complete one.
class UploadBodyStream final : public net::RequestBody {
 public:
  UploadBodyStream(UploadJob& job, util::UniqueFd file);

  std::uint64_t size() const override { return job_.size; }
  std::string content_type() const override { return "application/octet-stream"; }
  boost::asio::awaitable<std::expected<std::string_view, std::string>> next() override {
    return next_upload_body_piece();
  }

  // Waits while paused; then the next piece, the end (empty), or an error.
  boost::asio::awaitable<std::expected<std::string_view, std::string>> next_upload_body_piece();

  // The same, as a stretch of the file for the connection to send from it.
  bool sends_from_file() const override { return true; }
  boost::asio::awaitable<std::expected<net::FileStretch, std::string>> next_stretch() override;
  std::string stretch_cut_short(std::uint64_t at) override;

  std::uint64_t sent() const { return sent_; }

 private:
  UploadJob& job_;
  util::UniqueFd file_;
  std::uint64_t sent_ = 0;
  std::uint64_t reported_ = 0;
  // One byte more than a piece, to see a file that grew past its size.
  std::vector<char> buffer_;
};

// The request headers, in the order they are sent.
std::vector<std::pair<std::string, std::string>> single_upload_headers(const UploadMeta& meta);

// The whole single-request upload: success on a 2xx answer, else the error
// text.
boost::asio::awaitable<UploadOutcome> upload_file_single(UploadJob& job);

// The text of a file whose length no longer matches the size being sent.
std::string changed_file_text(std::uint64_t expected, std::uint64_t found);
// The open file's length now, or `at_least` when that is more (or unknown).
std::uint64_t file_length_at_least(int fd, std::uint64_t at_least);
// A read at `offset` that is not cut short by a signal.
ssize_t read_at(int fd, char* into, std::size_t count, std::uint64_t offset);
// Nothing when the open file holds no byte past `size`; else the text of
// the grown file, or of the failed read.
std::expected<void, std::string> check_not_grown(int fd, std::uint64_t size);

}  // namespace corvane::uploader
