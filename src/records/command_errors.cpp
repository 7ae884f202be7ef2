/*
 * Builds both refusal texts by plain appending, with names and detail unescaped; the command is
 * the first parameter of one function but the second of the other.
 */
#include "records/command_errors.hpp"

namespace corvane {

std::string missing_argument_error(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out += command;
  out += " missing required key ";
  out += key;
  return out;
}

std::string invalid_argument_error(std::string_view key, std::string_view command, std::string_view detail) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += detail;
  return out;
}

}  // namespace corvane
