// The upload headers of a peer's request: x-lan-meta and the single
// description headers, the chunk headers (upload id, chunk index, reason),
// their usable-value rule, percent-decoding and strict decimals.
//
// Input: the first line is the connection's address, every further line a
// header "name:value".

#include <boost/beast/http/fields.hpp>
#include <limits>
#include <string>

#include "common/util/text.hpp"
#include "fuzz_support.hpp"
#include "net/server/upload/upload_headers.hpp"

namespace {

using namespace corvane;

bool visible_ascii(std::string_view v) {
  for (const char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// The digits of a strict decimal without its sign and leading zeros, or
// empty when the text is none.
std::string canonical_digits(std::string_view text) {
  if (text.empty()) return {};
  for (const char c : text)
    if (c < '0' || c > '9') return {};
  const auto first = text.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(text.substr(first));
}

void check_decimals(std::string_view text) {
  const std::string_view unsigned_part = text.starts_with('+') ? text.substr(1) : text;
  const std::string digits = canonical_digits(unsigned_part);
  const auto u = server::parse_unsigned_decimal(text);
  if (u) FUZZ_CHECK(std::to_string(*u) == digits);
  // Refused only when it is no decimal or does not fit.
  if (!u && !digits.empty()) FUZZ_CHECK(digits.size() >= 20);

  const auto u32 = server::parse_u32_decimal(text);
  FUZZ_CHECK(u32.has_value() == (u && *u <= std::numeric_limits<std::uint32_t>::max()));
  if (u32) FUZZ_CHECK(*u32 == *u);

  const auto s = server::parse_signed_decimal(text);
  const bool negative = text.starts_with('-');
  const std::string_view magnitude = (negative || text.starts_with('+')) ? text.substr(1) : text;
  const std::string signed_digits = canonical_digits(magnitude);
  if (s) {
    const std::string expected = (negative && signed_digits != "0") ? "-" + signed_digits : signed_digits;
    FUZZ_CHECK(std::to_string(*s) == expected);
  }
  if (!s && !signed_digits.empty()) FUZZ_CHECK(signed_digits.size() >= 19);
}

void check_decoding(std::string_view value) {
  const std::string decoded = server::decode_header_text(value);
  if (decoded == value) return;
  // Only escapes change anything, each three bytes into one, and only into
  // UTF-8.
  FUZZ_CHECK(value.find('%') != std::string_view::npos);
  FUZZ_CHECK(decoded.size() < value.size());
  FUZZ_CHECK(util::is_valid_utf8(decoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  const auto eol = text.find('\n');
  const std::string_view remote = text.substr(0, eol);
  boost::beast::http::fields headers;
  std::string_view rest = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
    headers.insert(name, value);
    check_decimals(value);
    check_decoding(value);
  }

  for (const std::string_view name :
       {"x-lan-meta", "x-lan-upload-id", "x-file-id", "x-lan-chunk-index", "x-chunk-index", "x-lan-reason"}) {
    const auto found = headers.find(name);
    const auto usable = server::usable_header(headers, name);
    if (found == headers.end()) {
      FUZZ_CHECK(!usable);
    } else {
      FUZZ_CHECK(usable.has_value() == visible_ascii(found->value()));
      if (usable) FUZZ_CHECK(*usable == std::string_view(found->value()));
    }
  }

  const UploadMeta meta = server::parse_upload_headers(headers, remote);
  // A blank sender address always gives way to the connection's.
  if (!util::trim_white_space(remote).empty()) FUZZ_CHECK(!util::trim_white_space(meta.from_ip).empty());
  if (const auto described = server::usable_header(headers, "x-lan-meta")) {
    if (auto read = read_upload_meta_header(*described)) {
      FUZZ_CHECK(meta.id == read->id);
      FUZZ_CHECK(meta.file_name == read->file_name);
      FUZZ_CHECK(meta.size == read->size);
    }
  }
  return 0;
}
