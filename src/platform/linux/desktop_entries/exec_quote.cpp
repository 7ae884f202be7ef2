#include "platform/linux/desktop_entries/exec_quote.hpp"

namespace corvane::platform::desktop_entries {

namespace {
bool breaks_line(char c) { return c == '\n' || c == '\r' || c == '\0'; }
}  // namespace

std::expected<std::string, std::string> desktop_exec_argument(std::string_view arg) {
  // Inside double quotes the Exec syntax escapes ", `, $ and \ with a
  // backslash; the general string escape then doubles every backslash, and
  // % introduces field codes, so a literal one is written %%.
  std::string out = "\"";
  for (char c : arg) {
    if (breaks_line(c))
      return std::unexpected("the program path contains a line break and cannot go into an autostart entry");
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::expected<std::string, std::string> single_quoted(std::string_view arg) {
  std::string out = "'";
  for (char c : arg) {
    if (breaks_line(c)) return std::unexpected("a line break cannot go into a menu entry's command line");
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string key_file_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace corvane::platform::desktop_entries
