#pragma once

// What the UI server answers a request, decided without sockets: the Host,
// token and Origin checks, the routes and their headers. The server reads
// the request, writes the answer, streams its file and runs the bridge.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/util/unique_fd.hpp"
#include "shell/http_pages.hpp"

namespace corvane::shell {

struct Asset;
using AssetLookup = std::function<const Asset*(std::string_view path)>;

// A local file sent as the body: `length` bytes from `offset`.
struct FileBody {
  util::UniqueFd fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct UiAnswer {
  // The whole answer; with `file`, only its header, the body then comes
  // from the file.
  http::response<http::string_body> response;
  std::optional<FileBody> file;
  // The connection ends after this answer, whatever the request asked.
  bool close = false;
};

// The request opens the bridge's WebSocket for the window `label`.
struct BridgeUpgrade {
  std::string label;
};

using UiOutcome = std::variant<UiAnswer, BridgeUpgrade>;

// `assets` finds the embedded front end by URL path.
UiOutcome handle_ui_request(const Request& req, const UiAuth& auth, const AssetLookup& assets);

}  // namespace corvane::shell
