#pragma once

// The life of an incoming chunked upload: opening or resuming its session,
// committing the finished file, dropping a cancelled one, and taking up the
// sessions an earlier run left behind.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "net/server/server_context.hpp"
#include "net/server/upload/receive_common.hpp"
#include "net/server/upload/session_table.hpp"
#include "records/upload.hpp"

namespace corvane::server {

// Open chunked uploads: a sender runs at most four at a time, and every
// session holds a partial file, so forged ids must not open them unbounded.
inline constexpr std::size_t kMaxUploadSessions = 256;

// Opens the session of an upload, or finds it again (in the table, else in
// its session file) when size and file name still match and its partial
// file is there; the upload id in use. A session that no longer matches is
// dropped with its partial file and started fresh. `sender_unproven`: the
// request lacks the proof its sender owes (signed_requests.hpp); refused
// with 403 once the id is known to be free.
boost::asio::awaitable<std::expected<std::string, UploadFailure>> prepare_upload_session(ServerContext ctx,
                                                                                         UploadMeta meta,
                                                                                         bool auto_complete,
                                                                                         bool sender_unproven = false);

// Moves the finished partial file to its final name (never over an existing
// file), removes the session and marks the message "done"; the final path.
// A session only in its session file (a restart after the last chunk) is
// taken from there. 404 without a session, 409 while bytes are missing, 500
// when the move fails (the session then stays).
boost::asio::awaitable<std::expected<std::string, UploadFailure>> commit_upload_session(ServerContext ctx,
                                                                                        std::string upload_id);

// Removes the session of the id (from the table, else from its session
// file), its session file and its partial file; nothing else. The session
// that was there.
boost::asio::awaitable<std::optional<UploadSession>> discard_upload_session(ServerContext ctx, std::string upload_id);

// A cancelled incoming transfer leaves nothing behind: the session and its
// files go, and a message that is still in the history becomes "failed".
// For the cancel route of this device and the receive routes that meet a
// cancelled id.
boost::asio::awaitable<void> cancel_upload_session(ServerContext ctx, std::string upload_id);

// Waits until everything written for the id is durable and counted by its
// session file, then ends its flusher; the table's session and its session
// file agree afterwards. When a flush failed, the unflushed tail is cut off
// the partial file and the session goes back to what was durable; the
// system's text then. The caller holds the id's session lock.
boost::asio::awaitable<std::expected<void, std::string>> settle_upload_writes(const ServerContext& ctx,
                                                                              const std::string& upload_id);

// At start, before the HTTP service serves: every session file in
// <data>/uploads is taken up. A session whose partial file holds all its
// bytes is completed; one that is short becomes a paused transfer in the
// table (its counters following what the partial file really holds).
boost::asio::awaitable<void> resume_upload_sessions(ServerContext ctx);

}  // namespace corvane::server
