#pragma once

// GET /api/access/download: one regular file under a visitor's granted
// roots, as a preview (inline, byte ranges), a tracked download the owner
// controls, or a plain download. Bodies stream from the open descriptor and
// stop when the session ends.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/server/router.hpp"
#include "records/query_string.hpp"

namespace corvane::server {

// The most one read of a body takes. Each read costs a round through the
// runtime's threads, so it fills the serving task's buffer (256 KiB) whole.
inline constexpr std::size_t kFileBodyPiece = 1024 * 1024;
// A paused tracked download looks at its flags this often.
inline constexpr std::chrono::milliseconds kPausedPoll{200};
// Progress events of one tracked download at most this often.
inline constexpr std::chrono::milliseconds kProgressInterval{120};

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive
  bool operator==(const ByteRange&) const = default;
};

// One range of "bytes=A-B" or "bytes=-N"; none for anything else, which
// then gives the whole file (never 416).
std::optional<ByteRange> parse_byte_range(std::optional<std::string_view> value, std::uint64_t size);

// By the last component's extension, ASCII case ignored; images and videos
// the web view shows, else application/octet-stream.
std::string content_type_for_extension(const std::filesystem::path& path);

// The query of a target, after '?'; empty when none.
std::string_view target_query(std::string_view target);

// The query of the listing and file routes. A NUL in the path names nothing
// under any root, so it is refused as out of scope (after the token), not as
// an unreadable query.
struct SharedPathQuery {
  RemoteFileQuery query;
  bool path_holds_nul = false;
};
// Unreadable otherwise: the 400 answer.
std::expected<SharedPathQuery, PeerResponse> read_shared_path_query(std::string_view target);

boost::asio::awaitable<PeerResponse> serve_shared_file(ServerContext ctx, PeerRequest& req);

}  // namespace corvane::server
