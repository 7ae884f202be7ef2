/*
 * Converts clock times to Unix milliseconds, with now_millis sharing the same clamp.
 */
#include "common/util/time.hpp"

namespace corvane::util {

std::int64_t millis_since_epoch(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  // A clock set before 1970 yields 0, never a negative stamp.
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::int64_t now_millis() { return millis_since_epoch(std::chrono::system_clock::now()); }

}  // namespace corvane::util
