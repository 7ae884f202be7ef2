/*
 * Encodes bytes as padded Base64 and decodes it strictly. The encoder indexes the alphabet
 * directly, while the decoder uses a reverse table built from it at compile time. Decoding
 * validates the whole text before producing a byte, so its output loop needs no error handling,
 * and each failure carries a fault kind and a position. Text with unused bits set is refused, so
 * each byte string has exactly one accepted encoding.
 */
#include "records/base64.hpp"

#include <array>
#include <cstdint>

namespace corvane {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Symbol values run from 0 to 63, so 0xFF cannot clash with one.
constexpr std::uint8_t kInvalid = 0xFF;

// Inverts the alphabet: 'A' maps to 0 and '/' to 63. '=' stays invalid, which is why the decoder
// handles padding separately.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

// The cast keeps a char above 127 from becoming a negative index where char is signed.
std::uint8_t symbol_value(char c) { return kTable[static_cast<unsigned char>(c)]; }

}  // namespace

std::string Base64Error::message() const {
  switch (fault) {
    case Base64Fault::Length:
      // For this fault offset holds the text's length, not a position.
      return "invalid Base64 length " + std::to_string(offset) + " (not a multiple of 4)";
    case Base64Fault::Symbol:
      return "invalid Base64 symbol at offset " + std::to_string(offset);
    case Base64Fault::Padding:
      return "invalid Base64 padding at offset " + std::to_string(offset);
    case Base64Fault::TrailingBits:
      return "invalid Base64 last symbol at offset " + std::to_string(offset) + " (non-zero trailing bits)";
  }
  return "invalid Base64";
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" becomes 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18 & 0x3F];
    out += kAlphabet[v >> 12 & 0x3F];
    out += kAlphabet[v >> 6 & 0x3F];
    out += kAlphabet[v & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Eight bits fill two symbols; the second one's low four bits are zero, as the decoder
    // demands.
    const std::uint32_t v = byte(i) << 16;
    out += kAlphabet[v >> 18 & 0x3F];
    out += kAlphabet[v >> 12 & 0x3F];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += kAlphabet[v >> 18 & 0x3F];
    out += kAlphabet[v >> 12 & 0x3F];
    out += kAlphabet[v >> 6 & 0x3F];
    out += '=';
  }
  return out;
}

std::expected<std::string, Base64Error> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  if (n % 4 != 0) return std::unexpected(Base64Error{Base64Fault::Length, n});
  if (n == 0) return std::string();

  // Only the last one or two symbols may be "="; a third would leave a group
  // of one symbol, which encodes no whole byte.
  std::size_t pad = 0;
  while (pad < n && text[n - 1 - pad] == '=') ++pad;
  // "A===" has pad 3 and reports offset 1, the first '='.
  if (pad > 2) return std::unexpected(Base64Error{Base64Fault::Padding, n - pad});

  const std::size_t data = n - pad;
  for (std::size_t i = 0; i < data; ++i) {
    // Catches padding before the end: "QQ==QQ==" fails at offset 2.
    if (text[i] == '=') return std::unexpected(Base64Error{Base64Fault::Padding, i});
    if (symbol_value(text[i]) == kInvalid) return std::unexpected(Base64Error{Base64Fault::Symbol, i});
  }
  // Two symbols hold 12 bits for one byte, leaving 4 unused; three hold 18 for two bytes, leaving
  // 2. "QR==" fails because R is 17, whose low four bits are 1.
  if (pad == 2 && (symbol_value(text[data - 1]) & 0x0F) != 0)
    return std::unexpected(Base64Error{Base64Fault::TrailingBits, data - 1});
  if (pad == 1 && (symbol_value(text[data - 1]) & 0x03) != 0)
    return std::unexpected(Base64Error{Base64Fault::TrailingBits, data - 1});

  std::string out;
  out.reserve(n / 4 * 3);
  for (std::size_t i = 0; i < n; i += 4) {
    std::uint32_t v = 0;
    std::size_t symbols = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Shifting for padding too keeps the group 24 bits wide, so the byte positions below stay
        // fixed.
        v <<= 6;
        continue;
      }
      v = v << 6 | symbol_value(c);
      ++symbols;
    }
    // At most two symbols are padding, so each group yields at least this byte.
    out += static_cast<char>(v >> 16 & 0xFF);
    if (symbols > 2) out += static_cast<char>(v >> 8 & 0xFF);
    if (symbols > 3) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace corvane
