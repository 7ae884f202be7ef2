#pragma once

// The visitor's requests for an owner's files and folders, with the failure
// texts every download command shares: an unreachable owner, a refused
// token (the grant is then dropped), another status.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/client/streamed_get.hpp"
#include "records/access_state.hpp"
#include "records/remote.hpp"

namespace corvane {
struct AppState;
}

namespace corvane::commands {

using Text = std::expected<void, std::string>;

// A translated failure text.
std::unexpected<std::string> text_failure(std::string_view key);
std::unexpected<std::string> text_failure_err(std::string_view key, std::string_view err);

struct RemoteFileQuery {
  std::string path;
  bool open = false;                       // foreground: "open" 0 or 1
  std::optional<std::string> download_id;  // task: with "track" 1
  bool track = false;                      // selection: "track" 1 alone
  bool send_open = false;                  // the foreground download sends "open" always
};
std::string remote_file_target(const RemoteGrant& grant, const RemoteFileQuery& q);

struct OpenedRemoteFile {
  std::unique_ptr<net::StreamedResponse> response;
  std::optional<std::uint64_t> length;  // the answer's Content-Length
};

// Sends the GET and waits for the head; a 403 removes the grant of `owner`.
// The arguments are the caller's locals, alive while it awaits. With
// `connection`, the GET goes over the one it keeps to the owner.
boost::asio::awaitable<std::expected<OpenedRemoteFile, std::string>> open_remote_file(
    AppState& state, const std::string& owner, const RemoteGrant& grant, const RemoteFileQuery& query,
    net::StreamedGetConnection* connection = nullptr);

// Takes each piece of the body in turn; its failure text ends the copy.
using PieceSink = std::function<Text(std::span<const char>)>;
// Copies the body into `sink`; a broken body fails with downloadInterrupted,
// one shorter or longer than announced with downloadCancelledByPeer.
boost::asio::awaitable<Text> copy_remote_body(OpenedRemoteFile& file, const PieceSink& sink);
// The body ended before its announced length.
bool body_cut_short(const boost::system::error_code& ec);

// Lists an owner folder (no activity recorded); a 403 removes the grant.
boost::asio::awaitable<std::expected<std::vector<RemoteEntry>, std::string>> list_peer_folder(AppState& state,
                                                                                              const std::string& owner,
                                                                                              const RemoteGrant& grant,
                                                                                              const std::string& path);

// A failed deletion leaves only a hidden part file, which is harmless.
void remove_quietly(const std::filesystem::path& p);
// A JSON string of `s`.
std::string json_text(std::string_view s);

// copy_remote_body into a file, a write failure failing with writeFailed.
boost::asio::awaitable<Text> copy_remote_body_to(OpenedRemoteFile& file, int fd);

// One remote file fetched into a claimed part file in `folder` and published
// there as `name`; nothing stays when it fails. `claim_key` names the failure
// to create the part file.
boost::asio::awaitable<std::expected<std::filesystem::path, std::string>> fetch_as_file(
    AppState& state, const std::string& owner, const RemoteGrant& grant, const RemoteFileQuery& query,
    const std::filesystem::path& folder, const std::string& name, std::string_view claim_key,
    net::StreamedGetConnection* connection = nullptr);

}  // namespace corvane::commands
