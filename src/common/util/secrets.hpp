#pragma once

// Credentials handed to peers or to the front end: made from the system's
// random source and compared without leaking, through timing, how much of a
// guess was right.

#include <string>
#include <string_view>

namespace corvane::util {

// `bytes` random bytes from the kernel, as lower-case hex. Ends the process
// when the kernel gives none: a predictable secret is worse than none.
std::string random_hex_secret(std::size_t bytes);

// Equal texts, in time that depends only on the lengths. A blank `expected`
// never matches, so an unset secret admits nobody.
bool secret_matches(std::string_view expected, std::string_view given);

}  // namespace corvane::util
