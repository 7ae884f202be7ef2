#pragma once

// Behaviour for tests only (a test CA, mapped host names, held flushes,
// short time-outs) is read from the environment only when
// CORVANE_TEST_HOOKS=1 asks for it, so no stray variable changes what a
// user's instance does.

#include <cstdlib>
#include <string_view>

namespace corvane::util {

inline bool test_hooks_enabled() {
  const char* v = std::getenv("CORVANE_TEST_HOOKS");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace corvane::util
