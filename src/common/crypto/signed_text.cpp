#include "common/crypto/signed_text.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "common/util/hex.hpp"

namespace corvane::crypto {

namespace {
void append_field(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += '\n';
}
}  // namespace

std::string signed_text(std::string_view purpose, std::initializer_list<std::string_view> fields) {
  std::string out;
  append_field(out, purpose);
  for (std::string_view field : fields) append_field(out, field);
  return out;
}

bool fresh(std::int64_t signed_ms, std::int64_t now_ms) {
  const std::int64_t skew = kSignedTimeSkew.count();
  // Compared as a difference of bounded values: a wild stamp cannot overflow.
  if (signed_ms < now_ms - skew) return false;
  return signed_ms <= now_ms + skew;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  // SHA-256 over memory cannot fail short of memory running out.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    std::abort();
  return util::hex_encode(digest.data(), digest.size());
}

}  // namespace corvane::crypto
