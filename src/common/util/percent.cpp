/*
 * Encodes and decodes percent escapes. Both decoders make sure that each "%" starts a full escape
 * before decode_checked hands the text to Boost.URL: the lenient one repairs the text, the strict
 * one reports the first fault with its offset. form_urlencode is written by hand because its set
 * of kept characters and its "+" differ from those of percent_encode.
 */
#include "common/util/percent.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <cstdlib>

#include "common/util/hex.hpp"

namespace corvane::util {

namespace {

namespace urls = boost::urls;

constexpr urls::grammar::lut_chars kPathChars = urls::unreserved_chars + '/';

bool escape_at(std::string_view text, std::size_t i) {
  // The length test comes first, so the digits are not read past the end: "%4" is no escape.
  return i + 2 < text.size() && text[i] == '%' && hex_digit_value(text[i + 1]) >= 0 &&
         hex_digit_value(text[i + 2]) >= 0;
}

// `text` whose escapes are all well formed.
std::string decode_checked(std::string_view text, urls::encoding_opts opts) {
  auto checked = urls::make_pct_string_view(text);
  if (!checked) std::abort();  // every escape was checked before
  return checked->decode(opts);
}

}  // namespace

std::string percent_encode(std::string_view text) { return urls::encode(text, urls::unreserved_chars); }

std::string percent_encode_path(std::string_view text) { return urls::encode(text, kPathChars); }

std::string percent_decode_lenient(std::string_view text) {
  // A "%" that starts no escape is escaped itself, so it decodes to itself.
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && !escape_at(text, i))
      escaped += "%25";
    else
      escaped += text[i];
  }
  // "100%" was turned into "100%25" and decodes to "100%"; "%41" was left alone and becomes "A".
  return decode_checked(escaped, {});
}

std::expected<std::string, PercentDecodeError> percent_decode(std::string_view text, PercentDecodeOptions options) {
  using Kind = PercentDecodeError::Kind;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0' && options.refuse_nul) return std::unexpected(PercentDecodeError{Kind::NulByte, i});
    if (text[i] != '%') continue;
    if (!escape_at(text, i)) return std::unexpected(PercentDecodeError{Kind::BadEscape, i});
    // escape_at has passed, so both digits can be read here.
    if (options.refuse_nul && text[i + 1] == '0' && text[i + 2] == '0')
      return std::unexpected(PercentDecodeError{Kind::NulByte, i});
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  urls::encoding_opts opts;
  opts.space_as_plus = options.plus_as_space;
  return decode_checked(text, opts);
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so that bytes from 0x80 up give valid indexes into kHex: 0xE4 becomes "%E4".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

}  // namespace corvane::util
