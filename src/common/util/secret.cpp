/*
 * Makes secrets of 32 random bytes, written as 64 hex digits, and compares them.
 */
#include "common/util/secret.hpp"

#include <openssl/rand.h>

#include <cstdlib>

#include "common/util/hex.hpp"

namespace corvane::util {

std::string random_secret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  return hex_encode(bytes, sizeof bytes);
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Collects the differences without stopping early, so the time does not show where they lie.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace corvane::util
