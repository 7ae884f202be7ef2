#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::json {

// Appends `s` as a JSON string: only '"', '\\' and control characters are
// escaped; UTF-8 and '/' pass through unchanged.
void append_string(std::string& out, std::string_view s);
void append_int(std::string& out, std::int64_t v);
void append_uint(std::string& out, std::uint64_t v);
void append_double(std::string& out, double v);
inline void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }
inline void append_null(std::string& out) { out += "null"; }

// Pretty output with two spaces per level. `level` is the nesting level of the
// members the next object or array will hold, minus one: a top-level record is
// written at level 0, a record that is the value of a member at level n is
// written at level n.
struct PrettyWriter {
  std::string& out;
  int level = 0;

  void indent(int lvl) {
    out += '\n';
    out.append(static_cast<std::size_t>(lvl) * 2, ' ');
  }
};

}  // namespace corvane::json
