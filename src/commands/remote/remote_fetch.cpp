/*
 * Sends the visitor's requests to an owner and turns the answers into folder entries, byte streams
 * or finished files. A file goes through open_remote_file, which judges the status, then
 * copy_remote_body, which feeds the pieces to a sink and checks them against the announced length.
 * fetch_as_file joins the two with a part file that gets its final name after a complete copy.
 * Both kinds of request drop the grant in the shared state when the owner answers 403. Failures
 * travel as translated text ready to show.
 */
#include "commands/remote/remote_fetch.hpp"

#include <unistd.h>

#include <array>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/i18n/translations.hpp"
#include "common/json/writer.hpp"
#include "common/util/files.hpp"
#include "common/util/percent.hpp"
#include "common/util/text.hpp"
#include "core/remote_access/local_files.hpp"
#include "core/state/app_state.hpp"
#include "net/client/remote_access_client.hpp"

namespace corvane::commands {

namespace asio = boost::asio;

namespace {

// Files are read and written in pieces of at most this size.
constexpr std::size_t kPiece = 64 * 1024;

// Takes digits alone: "120" builds up as 1, 12, 120, while an empty value, a sign or a space gives
// no length. Callers then treat the size as unknown, which turns off their length checks.
std::optional<std::uint64_t> content_length(const net::StreamedResponse& r) {
  const auto field = r.header("Content-Length");
  if (!field || field->empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *field) {
    // The bound keeps the next step from wrapping: with v at most (UINT64_MAX - 9) / 10, v * 10 +
    // 9 still fits in 64 bits.
    if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::unexpected<std::string> status_failure(std::string_view key, unsigned status) {
  return std::unexpected(i18n::translate_with_params(key, {{"code", net::http_status_text(status)}}));
}

}  // namespace

std::unexpected<std::string> text_failure(std::string_view key) { return std::unexpected(i18n::translate(key)); }
std::unexpected<std::string> text_failure_err(std::string_view key, std::string_view err) {
  return std::unexpected(i18n::translate_with_params(key, {{"err", err}}));
}

// Token, path and download id are free text and are percent-encoded; the flags are fixed text and
// need none. The value of open counts just when send_open is set, so a query with track alone ends
// in "&track=1".
std::string remote_file_target(const RemoteGrant& grant, const RemoteFileQuery& q) {
  std::string t =
      "/api/access/download?token=" + util::percent_encode(grant.token) + "&path=" + util::percent_encode(q.path);
  if (q.send_open) t += q.open ? "&open=1" : "&open=0";
  if (q.download_id) t += "&download_id=" + util::percent_encode(*q.download_id);
  if (q.track) t += "&track=1";
  return t;
}

asio::awaitable<std::expected<OpenedRemoteFile, std::string>> open_remote_file(AppState& state,
                                                                               const std::string& owner,
                                                                               const RemoteGrant& grant,
                                                                               const RemoteFileQuery& query,
                                                                               net::StreamedGetConnection* connection) {
  std::string target = remote_file_target(grant, query);
  std::string host = grant.ip;
  std::vector<std::pair<std::string, std::string>> headers;
  net::StreamedGetLimits limits;
  // A transfer may stay silent for a long time, so no idle limit is put on reading it.
  limits.idle = net::kNoReadTimeout;
  std::expected<std::unique_ptr<net::StreamedResponse>, net::HttpError> opened;
  // A caller with several files passes a connection to reuse; without one, this request gets its
  // own.
  if (connection != nullptr) {
    auto got = co_await connection->get(std::move(host), grant.port, std::move(target), std::move(headers), limits);
    opened = std::move(got);
  } else {
    auto got = co_await net::streamed_get(std::move(host), grant.port, std::move(target), std::move(headers), limits);
    opened = std::move(got);
  }
  if (!opened) co_return text_failure("common.peerUnreachable");
  const unsigned status = (*opened)->status();
  // The token goes along with the owner, because a newer grant may have been stored while this
  // request was under way.
  if (status == 403) {
    (void)state.remote.remove_grant_with_token(owner, grant.token);
    co_return text_failure("common.accessRevoked");
  }
  if (status < 200 || status > 299) co_return status_failure("backend.commands.downloadFailedHttp", status);
  OpenedRemoteFile file{std::move(*opened), std::nullopt};
  file.length = content_length(*file.response);
  co_return file;
}

// Beast reports partial_message when the stream ends before the message is complete, which sets an
// early close apart from other read errors.
bool body_cut_short(const boost::system::error_code& ec) { return ec == boost::beast::http::error::partial_message; }

// The sink gets a view into a buffer that the next read overwrites, so it must use or copy the
// piece before returning.
asio::awaitable<Text> copy_remote_body(OpenedRemoteFile& file, const PieceSink& sink) {
  std::array<char, kPiece> buf{};
  std::uint64_t received = 0;
  for (;;) {
    auto got = co_await file.response->read_some(buf);
    if (!got) {
      if (body_cut_short(got.error())) {
        co_return text_failure("backend.commands.downloadCancelledByPeer");
      }
      co_return text_failure_err("backend.commands.downloadInterrupted", got.error().message());
    }
    if (*got == 0) break;
    received += *got;
    // Checked before the sink is called, so a piece that passes the announced length is never
    // written. With a length of 100000, pieces of 65536 and 34464 bytes fit exactly, and one byte
    // more fails.
    if (file.length && received > *file.length) co_return text_failure("backend.commands.downloadCancelledByPeer");
    auto put = sink(std::span<const char>(buf.data(), *got));
    if (!put) co_return put;
  }
  // Catches a body that ended without a read error but came up short. Without an announced length,
  // the end of the stream is taken as the end of the file.
  if (file.length && received != *file.length) co_return text_failure("backend.commands.downloadCancelledByPeer");
  co_return Text{};
}

asio::awaitable<std::expected<std::vector<RemoteEntry>, std::string>> list_peer_folder(AppState& state,
                                                                                       const std::string& owner,
                                                                                       const RemoteGrant& grant,
                                                                                       const std::string& path) {
  std::string target =
      "/api/access/list?token=" + util::percent_encode(grant.token) + "&path=" + util::percent_encode(path);
  std::string host = grant.ip;
  const auto result = co_await net::remote_get(std::move(host), grant.port, std::move(target));
  if (!result) {
    // A receive error that is not a timeout means the owner was reached but its answer broke off,
    // so it gets its own text. Other failures count as an unreachable owner.
    if (result.error().stage == net::HttpStage::Receive && !result.error().timed_out) {
      co_return text_failure("backend.commands.readPeerDirFailed");
    }
    co_return text_failure("common.peerUnreachable");
  }
  if (result->status == 403) {
    (void)state.remote.remove_grant_with_token(owner, grant.token);
    co_return text_failure("common.accessRevoked");
  }
  if (!result->success()) co_return status_failure("backend.commands.readDirFailedHttp", result->status);
  // The body is made valid UTF-8 before parsing, so stray bytes in a file name need not spoil the
  // whole listing.
  auto listing = read_remote_listing(util::lossy_utf8(result->body), path);
  if (!listing) co_return text_failure("backend.commands.parsePeerDirFailed");
  co_return std::move(listing->entries);
}

// The descriptor stays the caller's: it is written to but not closed here. The sink is a local of
// this coroutine, so it outlives the awaited copy that refers to it.
asio::awaitable<Text> copy_remote_body_to(OpenedRemoteFile& file, int fd) {
  const PieceSink sink = [fd](std::span<const char> piece) -> Text {
    if (const int err = util::write_all(fd, std::string_view(piece.data(), piece.size())))
      return text_failure_err("backend.commands.writeFailed", std::strerror(err));
    return {};
  };
  auto copied = co_await copy_remote_body(file, sink);
  co_return copied;
}

asio::awaitable<std::expected<std::filesystem::path, std::string>> fetch_as_file(
    AppState& state, const std::string& owner, const RemoteGrant& grant, const RemoteFileQuery& query,
    const std::filesystem::path& folder, const std::string& name, std::string_view claim_key,
    net::StreamedGetConnection* connection) {
  // The request is opened before the part file is claimed, so a refusal or an unreachable owner
  // creates nothing on disk.
  auto opened = co_await open_remote_file(state, owner, grant, query, connection);
  if (!opened) co_return std::unexpected(opened.error());
  auto part = remote_access::claim_part_file(folder);
  if (!part) co_return text_failure_err(claim_key, std::strerror(part.error()));
  const int fd = part->fd.get();
  auto copied = co_await copy_remote_body_to(*opened, fd);
  // Closed on both outcomes, before the file is removed or published by its path.
  part->fd.reset();
  if (!copied) {
    remove_quietly(part->path);
    co_return std::unexpected(copied.error());
  }
  auto published = remote_access::publish_part_file(part->path, folder, name, i18n::translate);
  if (!published) {
    remove_quietly(part->path);
    co_return text_failure_err("backend.commands.writeFailed", std::strerror(published.error()));
  }
  co_return *published;
}

// Uses the error_code form so that a failed or needless removal raises no filesystem error.
// Callers already have a failure to report, and this must not replace it.
void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

// Command results are JSON text, so a bare path has to be quoted and escaped before it is
// returned.
std::string json_text(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

}  // namespace corvane::commands
