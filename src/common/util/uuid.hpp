#pragma once

#include <string>

namespace corvane::util {

// A random UUID of version 4, hyphenated lower-case text, from the system's
// entropy source. Ends the process when there is none: ids made from a weak
// source would collide across devices.
std::string new_uuid_v4();

}  // namespace corvane::util
