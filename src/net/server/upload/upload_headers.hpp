#pragma once

// Reading the upload headers of a peer's request: the rules for a usable
// header value, the percent-decoding of texts, strict decimal numbers and
// the upload description built from a request without a JSON body.

#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/upload.hpp"

namespace corvane::server {

// The first value of `name` when every byte of it is visible ASCII or a
// tab; none when the header is absent or holds any other byte.
std::optional<std::string_view> usable_header(const boost::beast::http::fields& headers, std::string_view name);

// Percent-decoding of a header text: "%" and two hex digits become a byte,
// anything else stays; the decoded bytes when they are UTF-8, else the text
// as received.
std::string decode_header_text(std::string_view value);

// An optional "+" then ASCII digits, below 2^64.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);
// An optional "+" or "-" then ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);
// An optional "+" then ASCII digits, below 2^32.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

// The description of an upload from its headers: "x-lan-meta" when it
// decodes and reads as an UploadMeta, else the single headers with their
// defaults. Never fails.
UploadMeta parse_upload_headers(const boost::beast::http::fields& headers, std::string_view remote_address);

}  // namespace corvane::server
