#pragma once

// The two texts with which the command dispatcher refuses a call whose
// arguments it cannot hand to the command's body.

#include <string>
#include <string_view>

namespace corvane {

// "command <command> missing required key <key>"
std::string missing_argument_error(std::string_view command, std::string_view key);

// "invalid args `<key>` for command `<command>`: <detail>", detail being the
// reader's message.
std::string invalid_argument_error(std::string_view key, std::string_view command, std::string_view detail);

}  // namespace corvane
