/*
 * Builds the length-prefixed text that is signed and tests a signed time against the clock.
 */
#include "common/crypto/signed_text.hpp"

#include <array>
#include <cstdlib>

#include "common/util/hex.hpp"

namespace corvane::crypto {

namespace {
// "GET" becomes "3:GET" and a newline; an empty field still leaves "0:" and its newline.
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
  // With now at 1,000,000 the accepted stamps run from 910,000 to 1,090,000, both ends included.
  const std::int64_t skew = kSignedTimeSkew.count();
  // Compared as a difference of bounded values: a wild stamp cannot overflow.
  if (signed_ms < now_ms - skew) return false;
  return signed_ms <= now_ms + skew;
}

}  // namespace corvane::crypto
