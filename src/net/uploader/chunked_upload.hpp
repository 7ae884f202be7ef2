#pragma once

// A file of SINGLE_UPLOAD_LIMIT bytes or more goes in chunks of CHUNK_SIZE,
// one request each: init (which tells how much the receiver already holds),
// the chunks from there on, complete; an interrupted run tells the receiver
// to keep its partial file, and the next run resumes where it ends.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/uploader/upload_task.hpp"

namespace corvane::uploader {

inline constexpr std::chrono::milliseconds kInitTimeout{15000};
inline constexpr std::chrono::milliseconds kChunkTimeout{60000};
inline constexpr std::chrono::milliseconds kCompleteTimeout{30000};
inline constexpr std::chrono::milliseconds kAbortTimeout{5000};

// ceil(size / CHUNK_SIZE).
std::uint64_t chunk_count(std::uint64_t size);

// Where a run starts, from the init answer's body.
struct ResumePoint {
  std::uint64_t offset = 0;      // bytes the receiver holds, at most the size
  std::uint32_t next_index = 0;  // index of the first chunk to send
};
// `received` counts when it is a non-negative integer (capped at the size);
// `expectedIndex` when it is a non-negative integer below 2^32, else the
// offset divided by CHUNK_SIZE. Fails with the parser's text when the body
// is not JSON.
std::expected<ResumePoint, std::string> read_resume_point(std::string_view body, std::uint64_t size);

// The headers of one chunk, in the order they are sent.
std::vector<std::pair<std::string, std::string>> chunk_headers(const UploadMeta& meta, std::uint32_t index,
                                                               std::uint64_t length);

// The whole chunked upload: success once the receiver confirmed the
// complete request, else the error text.
boost::asio::awaitable<UploadOutcome> upload_file_chunked(UploadJob& job);

}  // namespace corvane::uploader
