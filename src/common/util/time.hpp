#pragma once

#include <chrono>
#include <cstdint>

namespace corvane::util {

// Milliseconds since the Unix epoch of `t`, truncated; 0 before the epoch.
std::int64_t millis_since_epoch(std::chrono::system_clock::time_point t);

// The wall clock in Unix milliseconds; every `ts`-like stamp is made this way.
std::int64_t now_millis();

}  // namespace corvane::util
