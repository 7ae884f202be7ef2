#pragma once

// GET /api/share/{name}: single files of the share folder by name, and the
// update manifest with its installer from beside the executable.

#include <filesystem>
#include <memory>
#include <string_view>

#include "net/server/http_types.hpp"
#include "net/server/server_context.hpp"

namespace corvane::server {

inline constexpr std::string_view kUpdateManifestName = "pc-update.json";

boost::asio::awaitable<PeerResponse> serve_share_file(ServerContext ctx, PeerRequest& req);

// One plain file name: not empty, valid UTF-8, no "/", "\", ":" or NUL,
// and no leading dot (which also keeps out "." and "..").
bool is_plain_share_name(std::string_view name);

// The regular file `name` directly inside `folder`, opened for reading
// without following a symbolic link; nullptr when there is none.
std::shared_ptr<ByteSource> open_file_in(const std::filesystem::path& folder, std::string_view name);

// Whether `name` may be served from the program folder: the update manifest,
// or the installer that the manifest there names (`exe_url` or `exeUrl`).
bool served_from_program_dir(const std::filesystem::path& program_dir, std::string_view name);

}  // namespace corvane::server
