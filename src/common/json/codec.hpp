/*
 * Maps C++ types to JSON through specialisations of Codec that share one shape: expected names the
 * type in errors, write and pretty append text, read fills a variable from a Node, and value
 * builds an nlohmann value. Optionals, lists and maps delegate to the codec of their element type,
 * so nested types are composed at compile time. A read that fails returns false with its message
 * in the shared ReadCtx, and the lists and maps around it add their index or key. Targets are
 * filled in place, so after a failure they may hold partial data.
 */
#pragma once

// Typed reading and writing of JSON values. Every type that appears in a record
// has a Codec: scalars, texts, optionals, lists, text maps, raw JSON values and
// the records themselves (record.hpp).

#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json/document.hpp"
#include "common/json/error.hpp"
#include "common/json/writer.hpp"

namespace corvane::json {

struct ReadOptions {
  // Input that was already a JSON value (command arguments) reports an over-long
  // array as an invalid length rather than as trailing characters.
  bool from_value = false;
};

// Carries the first failure of a read; the path of keys and indices is filled
// in while the failure travels back up.
struct ReadCtx {
  ReadOptions options;
  std::string message;
  std::vector<std::string> path;  // innermost last

  // Returning false lets a reader write `return ctx.fail(...)`. A second call would replace the
  // message, so a reader has to stop at its first failure.
  bool fail(std::string m) {
    message = std::move(m);
    return false;
  }
  Error take_error();
};

// serde-style description of a value that did not fit ("integer `5`", "map").
std::string describe(Node n);
bool invalid_type(ReadCtx& ctx, Node n, std::string_view expected);
std::string float_text(Node n);

// The primary template has no body, so using a type without a specialisation fails to compile.
// Enable exists for specialisations chosen by a condition, such as the one for integers.
template <class T, class Enable = void>
struct Codec;  // specialised below and, for records, in record.hpp

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  static void write(std::string& out, const std::string& v) { append_string(out, v); }
  static void pretty(PrettyWriter& w, const std::string& v) { append_string(w.out, v); }
  static bool read(Node n, std::string& out, ReadCtx& ctx) {
    if (n.kind() != Kind::String) return invalid_type(ctx, n, expected);
    // The text is copied, so the result does not depend on the parsed document staying alive.
    out.assign(n.text());
    return true;
  }
  static nlohmann::json value(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  static void write(std::string& out, bool v) { append_bool(out, v); }
  static void pretty(PrettyWriter& w, bool v) { append_bool(w.out, v); }
  static bool read(Node n, bool& out, ReadCtx& ctx) {
    // There is no conversion from numbers or texts: 1 and "true" are both refused.
    if (n.kind() != Kind::Bool) return invalid_type(ctx, n, expected);
    out = n.boolean();
    return true;
  }
  static nlohmann::json value(bool v) { return v; }
};

// Supplies the type name shown in range and type errors. The comparison is on exact types, and
// whatever matches none of the earlier branches, std::int64_t included, is called i64.
template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>)
    return "i32";
  else
    return "i64";
}

// One codec for the integer types. bool counts as integral in C++, so it is excluded here;
// otherwise Codec<bool>, a full specialisation, would still win but the condition would claim a
// type it does not serve.
template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static constexpr std::string_view expected = integer_name<I>();
  static void write(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>)
      append_int(out, v);
    else
      append_uint(out, v);
  }
  static void pretty(PrettyWriter& w, I v) { write(w.out, v); }
  static bool read(Node n, I& out, ReadCtx& ctx) {
    if (n.kind() == Kind::UInt) {
      const std::uint64_t v = n.uint_value();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return ctx.fail("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(expected));
      out = static_cast<I>(v);
      return true;
    }
    if (n.kind() == Kind::Int) {
      const std::int64_t v = n.int_value();
      // An unsigned target refuses an Int node whatever its value; numbers it can take arrive as
      // UInt.
      if constexpr (std::is_unsigned_v<I>) {
        return ctx.fail("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(expected));
      } else {
        // This branch tests the lower limit alone: for std::int8_t, -128 passes and -129 is
        // refused.
        if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
          return ctx.fail("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(expected));
        out = static_cast<I>(v);
        return true;
      }
    }
    return invalid_type(ctx, n, expected);
  }
  static nlohmann::json value(I v) { return v; }
};

template <>
struct Codec<double> {
  static constexpr std::string_view expected = "f64";
  static void write(std::string& out, double v) { append_double(out, v); }
  static void pretty(PrettyWriter& w, double v) { append_double(w.out, v); }
  // Integer nodes are accepted too, so 5 reads as 5.0. Above 2^53 the conversion can round:
  // 9007199254740993 becomes 9007199254740992.
  static bool read(Node n, double& out, ReadCtx& ctx) {
    switch (n.kind()) {
      case Kind::Float:
        out = n.float_value();
        return true;
      case Kind::UInt:
        out = static_cast<double>(n.uint_value());
        return true;
      case Kind::Int:
        out = static_cast<double>(n.int_value());
        return true;
      default:
        return invalid_type(ctx, n, expected);
    }
  }
  static nlohmann::json value(double v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  // Takes the inner type's wording, so a wrong value for an optional text is reported as "expected
  // a string", with no mention that null would do.
  static constexpr std::string_view expected = Codec<T>::expected;
  static void write(std::string& out, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(out, *v);
    else
      append_null(out);
  }
  static void pretty(PrettyWriter& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::pretty(w, *v);
    else
      append_null(w.out);
  }
  static bool read(Node n, std::optional<T>& out, ReadCtx& ctx) {
    if (n.is_null()) {
      out.reset();
      return true;
    }
    // The inner codec needs an existing object to fill, so T must be default constructible. If the
    // inner read fails, out stays engaged with whatever was stored so far.
    out.emplace();
    return Codec<T>::read(n, *out, ctx);
  }
  static nlohmann::json value(const std::optional<T>& v) { return v ? Codec<T>::value(*v) : nlohmann::json(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  static void write(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Codec<T>::write(out, v[i]);
    }
    out += ']';
  }
  static void pretty(PrettyWriter& w, const std::vector<T>& v) {
    // Without this case an empty list would be split over two lines by the closing indent.
    if (v.empty()) {
      w.out += "[]";
      return;
    }
    w.out += '[';
    // inner appends to the same output as w and differs just in its level, so calls through either
    // one can be mixed.
    PrettyWriter inner{w.out, w.level + 1};
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) w.out += ',';
      inner.indent(inner.level);
      Codec<T>::pretty(inner, v[i]);
    }
    w.indent(w.level);
    w.out += ']';
  }
  // Replaces the former content of out and stops at the first element that fails. That element was
  // created in place before reading, so it remains as the last entry of out.
  static bool read(Node n, std::vector<T>& out, ReadCtx& ctx) {
    if (n.kind() != Kind::Array) return invalid_type(ctx, n, expected);
    out.clear();
    out.reserve(n.size());
    std::size_t index = 0;
    return n.each_item([&](Node item) {
      if (!Codec<T>::read(item, out.emplace_back(), ctx)) {
        // Added after the inner read has failed, so segments from deeper levels are already in the
        // path. The index counts from 0, and its bracket tells take_error to leave out the dot.
        ctx.path.push_back("[" + std::to_string(index) + "]");
        return false;
      }
      ++index;
      return true;
    });
  }
  static nlohmann::json value(const std::vector<T>& v) {
    auto arr = nlohmann::json::array();
    for (const auto& e : v) arr.push_back(Codec<T>::value(e));
    return arr;
  }
};

// Text-keyed maps: written with keys in byte order; a repeated key keeps its
// last value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr std::string_view expected = "a map";
  static void write(std::string& out, const std::map<std::string, T>& m) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out += ',';
      first = false;
      append_string(out, k);
      out += ':';
      Codec<T>::write(out, v);
    }
    out += '}';
  }
  static void pretty(PrettyWriter& w, const std::map<std::string, T>& m) {
    if (m.empty()) {
      w.out += "{}";
      return;
    }
    w.out += '{';
    PrettyWriter inner{w.out, w.level + 1};
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) w.out += ',';
      first = false;
      inner.indent(inner.level);
      append_string(w.out, k);
      w.out += ": ";
      Codec<T>::pretty(inner, v);
    }
    w.indent(w.level);
    w.out += '}';
  }
  static bool read(Node n, std::map<std::string, T>& out, ReadCtx& ctx) {
    if (n.kind() != Kind::Object) return invalid_type(ctx, n, expected);
    out.clear();
    return n.each_member([&](std::string_view key, Node value) {
      // Each value is read into a local first, so one that fails does not enter the map, though
      // members read before it stay there.
      T v{};
      if (!Codec<T>::read(value, v, ctx)) {
        // A key is stored bare, so take_error puts a dot before it when something precedes it:
        // "limits" and then "cpu" read as "limits.cpu".
        ctx.path.emplace_back(key);
        return false;
      }
      out.insert_or_assign(std::string(key), std::move(v));
      return true;
    });
  }
  static nlohmann::json value(const std::map<std::string, T>& m) {
    auto obj = nlohmann::json::object();
    for (const auto& [k, v] : m) obj[k] = Codec<T>::value(v);
    return obj;
  }
};

// Any JSON value, kept as a sorted nlohmann value.
nlohmann::json node_to_value(Node n);
void write_value(std::string& out, const nlohmann::json& v);
void write_value_pretty(PrettyWriter& w, const nlohmann::json& v);

template <>
struct Codec<nlohmann::json> {
  static constexpr std::string_view expected = "any valid JSON value";
  static void write(std::string& out, const nlohmann::json& v) { write_value(out, v); }
  static void pretty(PrettyWriter& w, const nlohmann::json& v) { write_value_pretty(w, v); }
  // Accepts every kind of node and cannot report a failure, so the context is unused. The tree is
  // converted into values of its own, with texts copied.
  static bool read(Node n, nlohmann::json& out, ReadCtx&) {
    out = node_to_value(n);
    return true;
  }
  static nlohmann::json value(const nlohmann::json& v) { return v; }
};

}  // namespace corvane::json
