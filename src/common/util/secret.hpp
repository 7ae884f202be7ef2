#pragma once

// Secrets that guard local doors (the UI's token, the local scripting token).

#include <string>
#include <string_view>

namespace corvane::util {

// 256 random bits from the system's generator as 64 lower-case hex digits;
// ends the process when there is no randomness, as no safe secret can exist.
std::string random_secret();

// Equal, compared in time that does not depend on where they differ, so a
// secret cannot be guessed byte by byte.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace corvane::util
