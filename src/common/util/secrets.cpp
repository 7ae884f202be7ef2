/*
 * Draws random bytes from the kernel and prints them as hex, and compares a given credential with
 * the expected one.
 */
#include "common/util/secrets.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "common/util/hex.hpp"
#include "common/util/text.hpp"

namespace corvane::util {

std::string random_hex_secret(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t done = 0;
  while (done < raw.size()) {
    // getrandom may hand over fewer bytes than asked, so each round fills the buffer from `done`
    // on.
    const ssize_t got = ::getrandom(raw.data() + done, raw.size() - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      std::cerr << "[corvane] 无法获取随机数\n";
      std::abort();
    }
    done += static_cast<std::size_t>(got);
  }
  return hex_encode(raw.data(), raw.size());
}

bool secret_matches(std::string_view expected, std::string_view given) {
  if (is_blank(expected) || expected.size() != given.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Differences gather in `diff` without an early exit; one differing bit leaves it nonzero.
    diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return diff == 0;
}

}  // namespace corvane::util
