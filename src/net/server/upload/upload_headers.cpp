/*
 * Turns a peer's request headers into an UploadMeta. A description in x-lan-meta wins whole;
 * otherwise the fields come from single headers, first filtered by usable_header, then copied,
 * decoded as text or parsed as a number, with defaults where nothing usable came. The parsers
 * share digits_value, which refuses overflow rather than wrapping, and both paths fill a blank
 * sender address from the connection.
 */
#include "net/server/upload/upload_headers.hpp"

#include <limits>

#include "common/i18n/translations.hpp"
#include "common/util/char_filters.hpp"
#include "common/util/percent.hpp"
#include "common/util/text.hpp"

namespace corvane::server {

namespace {

// An empty or blank fromIp says nothing: the connection's address stands in.
void fill_from_ip(UploadMeta& meta, std::string_view remote_address) {
  if (util::trim_white_space(meta.from_ip).empty()) meta.from_ip = std::string(remote_address);
}

std::optional<std::uint64_t> digits_value(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps: with value 1844674407370955161 a next digit 5
    // gives exactly 2^64 - 1 and passes, while 6 makes the limit 1844674407370955160 and is
    // refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

std::optional<std::string_view> usable_header(const boost::beast::http::fields& headers, std::string_view name) {
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  // The view points into `headers` and is good only while those fields live unchanged.
  const std::string_view value = it->value();
  if (!util::is_header_safe(value)) return std::nullopt;
  return value;
}

std::string decode_header_text(std::string_view value) {
  std::string out = util::percent_decode_lenient(value);
  // Broken text is not passed on: "%FF" decodes to a byte that is not UTF-8, so the three
  // characters "%FF" come back.
  if (!util::is_valid_utf8(out)) return std::string(value);
  return out;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  // One sign at most is dropped: "+" alone and "++5" both give none.
  if (text.starts_with('+')) text.remove_prefix(1);
  return digits_value(text);
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto magnitude = digits_value(text);
  if (!magnitude) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (*magnitude > kMax + 1) return std::nullopt;
    // The negative side reaches one further: 9223372036854775808 does not fit an int64_t before
    // negation, so the minimum is returned directly.
    if (*magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  const auto value = parse_unsigned_decimal(text);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

UploadMeta parse_upload_headers(const boost::beast::http::fields& headers, std::string_view remote_address) {
  if (const auto described = usable_header(headers, "x-lan-meta")) {
    if (auto meta = read_upload_meta_header(*described)) {
      fill_from_ip(*meta, remote_address);
      return std::move(*meta);
    }
  }

  UploadMeta meta;
  // Ids are taken as sent, without percent-decoding; x-file-id counts only when x-message-id is
  // not usable.
  if (const auto id = usable_header(headers, "x-message-id")) {
    meta.id = std::string(*id);
  } else if (const auto file_id = usable_header(headers, "x-file-id")) {
    meta.id = std::string(*file_id);
  }

  if (const auto name = usable_header(headers, "x-file-name")) {
    meta.file_name = decode_header_text(*name);
  } else {
    meta.file_name = i18n::translate("common.unnamedFile");
  }

  // Only the first usable size header counts, even when it does not parse.
  for (const std::string_view name : {"x-file-size", "x-total-size", "content-length"}) {
    if (const auto size = usable_header(headers, name)) {
      // "12a" in x-file-size gives 0 even beside a valid content-length, and
      // prepare_upload_session turns a size of 0 down.
      meta.size = parse_unsigned_decimal(*size).value_or(0);
      break;
    }
  }

  if (const auto from = usable_header(headers, "x-sender-code")) meta.from = decode_header_text(*from);
  if (const auto from_name = usable_header(headers, "x-sender-name")) {
    meta.from_name = decode_header_text(*from_name);
  } else {
    meta.from_name = i18n::translate("common.unknownDevice");
  }
  if (const auto ip = usable_header(headers, "x-from-ip")) meta.from_ip = std::string(*ip);
  fill_from_ip(meta, remote_address);
  if (const auto ts = usable_header(headers, "x-timestamp")) meta.ts = parse_signed_decimal(*ts).value_or(0);
  if (const auto batch = usable_header(headers, "x-batch-id")) meta.batch_id = decode_header_text(*batch);
  return meta;
}

}  // namespace corvane::server
