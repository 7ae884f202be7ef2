#pragma once

// Query strings of the shared-folder routes and the preview route, read as
// application/x-www-form-urlencoded. The decoding is strict: a malformed
// percent escape, a NUL byte or text that is not UTF-8 fails the whole query
// rather than reaching a path on disk in a mangled form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/error.hpp"

namespace corvane {

struct QueryPair {
  std::string key;
  std::string value;

  bool operator==(const QueryPair&) const = default;
};

// Splits `query` (the text after '?', empty when there is none) at '&' into
// pairs, each at its first '='; "+" is a space and %XX a byte. Empty segments
// are skipped; a segment without '=' has an empty value. Pairs keep their order
// and repeats.
json::Result<std::vector<QueryPair>> parse_query_string(std::string_view query);

// GET /api/access/list and GET /api/access/download.
struct RemoteFileQuery {
  std::string token;
  std::string path;
  std::string download_id;
  std::optional<std::uint8_t> preview;
  std::optional<std::uint8_t> silent;
  std::optional<std::uint8_t> track;
  std::optional<std::uint8_t> open;  // sent as 1 or 0 by the open fetch
  std::optional<std::uint8_t> enter;

  bool operator==(const RemoteFileQuery&) const = default;
};

// GET /api/remote-preview.
struct RemotePreviewQuery {
  std::string peer;
  std::string path;

  bool operator==(const RemotePreviewQuery&) const = default;
};

// Unknown keys are ignored; a known key given twice fails; `token` (and for
// the preview `peer`, then `path`) must be present. A flag is a decimal number
// from 0 to 255, optionally after "+".
json::Result<RemoteFileQuery> read_remote_file_query(std::string_view query);
json::Result<RemotePreviewQuery> read_remote_preview_query(std::string_view query);

}  // namespace corvane
