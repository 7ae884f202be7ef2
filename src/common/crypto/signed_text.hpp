#pragma once

// The byte strings devices sign, and the freshness rule every signature
// shares. Each field is written with its length, so no choice of values can
// make two different field lists give the same bytes, and the purpose comes
// first, so a signature made for one kind of message never passes for
// another.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane::crypto {

// How far the time a signer stamped may lie from the checker's clock: covers
// clocks of a LAN that drift apart, while a recorded signature stops working
// soon after it was made.
inline constexpr std::chrono::milliseconds kSignedTimeSkew{90'000};

// `purpose`, then every field, each as its decimal length, ':' and its bytes,
// ended by '\n'.
std::string signed_text(std::string_view purpose, std::initializer_list<std::string_view> fields);

// Whether `signed_ms` (Unix milliseconds) lies within kSignedTimeSkew of `now_ms`.
bool fresh(std::int64_t signed_ms, std::int64_t now_ms);

}  // namespace corvane::crypto
