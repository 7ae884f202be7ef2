/*
 * Holds the parts of the JSON codecs that need no template: error wording, conversion of parsed
 * nodes to nlohmann values, and writing of those values. The failure helpers store a message in
 * ReadCtx and return false, so a reader can return their result directly, and take_error later
 * joins that message with the path. Conversion and writing recurse through arrays and objects, so
 * their stack use grows with nesting depth.
 */
#include "common/json/codec.hpp"

#include <charconv>

#include "common/json/record.hpp"

namespace corvane::json {

// Containers add their segment as the failure passes outwards, so the outermost one is last and
// the walk runs backwards. A path of "id", "[2]", "items" becomes "items[2].id": an index gets no
// dot before it. The message may be moved out, so call this once for a failure.
Error ReadCtx::take_error() {
  std::string prefix;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (!prefix.empty() && !it->starts_with('[')) prefix += '.';
    prefix += *it;
  }
  if (prefix.empty()) return Error{std::move(message)};
  return Error{prefix + ": " + message};
}

// Goes through the writer's own formatting, so an error shows a number as it would be written.
std::string float_text(Node n) {
  std::string out;
  append_double(out, n.float_value());
  return out;
}

std::string describe(Node n) {
  switch (n.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return n.boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::Int:
      return "integer `" + std::to_string(n.int_value()) + "`";
    case Kind::UInt:
      return "integer `" + std::to_string(n.uint_value()) + "`";
    case Kind::Float:
      return "floating point `" + float_text(n) + "`";
    case Kind::String: {
      std::string out = "string ";
      append_string(out, n.text());
      return out;
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
    case Kind::Key:
      return "key";
  }
  return "value";
}

bool invalid_type(ReadCtx& ctx, Node n, std::string_view expected) {
  return ctx.fail("invalid type: " + describe(n) + ", expected " + std::string(expected));
}

nlohmann::json node_to_value(Node n) {
  switch (n.kind()) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return n.boolean();
    case Kind::Int:
      return n.int_value();
    case Kind::UInt:
      return n.uint_value();
    case Kind::Float:
      return n.float_value();
    case Kind::String:
    case Kind::Key:
      return std::string(n.text());
    case Kind::Array: {
      auto arr = nlohmann::json::array();
      n.each_item([&](Node item) {
        arr.push_back(node_to_value(item));
        return true;
      });
      return arr;
    }
    case Kind::Object: {
      auto obj = nlohmann::json::object();
      n.each_member([&](std::string_view key, Node value) {
        // Assignment through operator[] means that a key met twice keeps its later value.
        obj[std::string(key)] = node_to_value(value);
        return true;
      });
      return obj;
    }
  }
  return nullptr;
}

// Writes compact text with no blanks. Object members come out in key order, since nlohmann::json
// keeps them in a sorted map.
void write_value(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, k);
        out += ':';
        write_value(out, e);
      }
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write_value(out, e);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string:
      append_string(out, v.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean:
      append_bool(out, v.get<bool>());
      return;
    case nlohmann::json::value_t::number_integer:
      append_int(out, v.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      append_uint(out, v.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      append_double(out, v.get<double>());
      return;
    // Null lands here, and so would nlohmann's binary and discarded values, which are written as
    // null too.
    default:
      append_null(out);
      return;
  }
}

// Elements are indented one level deeper through inner, and the closing bracket goes back to w's
// own level. Scalars and empty containers take the compact form, so an empty array stays "[]" on
// one line.
void write_value_pretty(PrettyWriter& w, const nlohmann::json& v) {
  if (v.is_object() && !v.empty()) {
    w.out += '{';
    PrettyWriter inner{w.out, w.level + 1};
    bool first = true;
    for (const auto& [k, e] : v.items()) {
      if (!first) w.out += ',';
      first = false;
      inner.indent(inner.level);
      append_string(w.out, k);
      w.out += ": ";
      write_value_pretty(inner, e);
    }
    w.indent(w.level);
    w.out += '}';
  } else if (v.is_array() && !v.empty()) {
    w.out += '[';
    PrettyWriter inner{w.out, w.level + 1};
    bool first = true;
    for (const auto& e : v) {
      if (!first) w.out += ',';
      first = false;
      inner.indent(inner.level);
      write_value_pretty(inner, e);
    }
    w.indent(w.level);
    w.out += ']';
  } else {
    write_value(w.out, v);
  }
}

namespace detail {

// For "Point" and 2 this gives "struct Point with 2 elements"; a count of 1 takes the singular.
std::string array_expectation(std::string_view name, std::size_t fields) {
  return "struct " + std::string(name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

bool missing_field(ReadCtx& ctx, std::string_view key) { return ctx.fail("missing field `" + std::string(key) + "`"); }

bool duplicate_field(ReadCtx& ctx, std::string_view key) {
  return ctx.fail("duplicate field `" + std::string(key) + "`");
}

bool invalid_length(ReadCtx& ctx, std::size_t length, std::string_view expectation) {
  return ctx.fail("invalid length " + std::to_string(length) + ", expected " + std::string(expectation));
}

bool too_many_elements(ReadCtx& ctx, std::size_t length) {
  // With from_value and a length of 3 the text is "invalid length 3, expected fewer elements in
  // array". Otherwise the length is left out of the message.
  if (ctx.options.from_value) return invalid_length(ctx, length, "fewer elements in array");
  return ctx.fail("trailing characters");
}

}  // namespace detail

}  // namespace corvane::json
