#pragma once

// Shared by the fuzz targets: a check that survives NDEBUG and the round trips
// every table-driven record must keep.

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json/record.hpp"

namespace corvane::fuzz {

[[noreturn]] inline void failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::corvane::fuzz::failed(#cond, __FILE__, __LINE__))

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Failures carry a message; a reader that fails silently hides the cause.
template <class R>
void check_error(const R& result) {
  if (!result) FUZZ_CHECK(!result.error().message.empty());
}

// Records without operator== are compared by their compact text.
template <class T>
bool same(const T& a, const T& b) {
  if constexpr (std::equality_comparable<T>)
    return a == b;
  else
    return json::to_json(a) == json::to_json(b);
}

// A record that reads must read back equal from its compact form, its pretty
// form and its sorted value, and write the same compact text again.
template <class T>
void check_round_trip(const T& rec) {
  const std::string compact = json::to_json(rec);
  auto again = json::read<T>(compact);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(same(*again, rec));
  FUZZ_CHECK(json::to_json(*again) == compact);

  auto from_pretty = json::read<T>(json::to_pretty_json(rec));
  FUZZ_CHECK(from_pretty.has_value());
  FUZZ_CHECK(same(*from_pretty, rec));

  std::string value;
  json::write_value(value, json::to_value(rec));
  auto from_value = json::read<T>(value);
  FUZZ_CHECK(from_value.has_value());
  FUZZ_CHECK(same(*from_value, rec));
}

// A named reader and the writer of the same record (record -> text) must
// agree: what reads, written, reads back equal and writes the same text again.
// Returns the result for further checks.
template <class Read, class Write>
auto check_reader(std::string_view text, Read&& read, Write&& write) {
  auto r = read(text);
  check_error(r);
  if (!r) return r;
  const std::string out = write(*r);
  auto again = read(out);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(same(*again, *r));
  FUZZ_CHECK(write(*again) == out);
  return r;
}

// The generic compact writer, for records that have no named one.
inline constexpr auto compact = [](const auto& v) { return json::to_json(v); };

// A writer that appends to a string, as one that returns the text.
template <class T>
auto into(void (*write)(const T&, std::string&)) {
  return [write](const T& v) {
    std::string out;
    write(v, out);
    return out;
  };
}

// Reads `text` as T; when it reads, checks the round trips.
template <class T>
void read_and_check(std::string_view text) {
  auto r = json::read<T>(text);
  check_error(r);
  if (r) check_round_trip(*r);
}

}  // namespace corvane::fuzz
