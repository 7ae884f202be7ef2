/*
 * Turns JSON text into a flat table of slots plus one arena holding the decoded text. The quick
 * reader goes first; if it refuses, the table is cleared and nlohmann's event parser refills it
 * through a handler class, which also words the errors. Both paths must build the same layout: a
 * container's slot comes before its children, a member is a key slot followed directly by its
 * value, and each slot's end index lets a reader jump over the whole subtree. Slots are referred
 * to by index, since the table may move as it grows.
 */
#include "common/json/document.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/json/plain_bytes.hpp"
#include "common/util/hex.hpp"
#include "common/util/utf8.hpp"

namespace corvane::json {

namespace {

std::string position_text(std::string_view text, std::size_t offset) {
  // The error path passes one more than a zero-based offset, so the value can lie past the end, as
  // with empty text.
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Receives nlohmann's parse events in document order. Returning false from a handler stops the
// parse.
class Builder {
 public:
  using json = nlohmann::json;
  Builder(Document& doc, std::string_view text) : doc_(doc), text_(text) {}

  bool null() { return scalar(Kind::Null); }
  bool boolean(bool v) {
    if (!scalar(Kind::Bool)) return false;
    doc_.slots.back().b = v;
    return true;
  }
  bool number_integer(json::number_integer_t v) {
    // Keeps Kind::Int strictly negative, so a zero or positive value has one representation
    // whichever event delivered it. "-0" ends up here as UInt 0.
    if (v >= 0) return number_unsigned(static_cast<json::number_unsigned_t>(v));
    if (!scalar(Kind::Int)) return false;
    doc_.slots.back().i = v;
    return true;
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (!scalar(Kind::UInt)) return false;
    doc_.slots.back().u = v;
    return true;
  }
  // The converted double is dropped and the literal text kept; Node::float_value converts it on
  // demand.
  bool number_float(json::number_float_t, const std::string& raw) {
    if (!scalar(Kind::Float)) return false;
    store_text(raw);
    return true;
  }
  bool string(std::string& v) {
    if (!scalar(Kind::String)) return false;
    store_text(v);
    return true;
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Kind::Object); }
  // Members are counted here, once per key and repeats included, because count_in_parent skips
  // objects. The key's end is the index just past itself, which is where its value will go.
  bool key(std::string& k) {
    ++doc_.slots[open_.back()].u;
    auto& slot = push(Kind::Key);
    slot.end = static_cast<std::uint32_t>(doc_.slots.size());
    store_text(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The first message wins.
    if (error_.empty()) {
      std::string_view what = ex.what();
      // nlohmann prefixes "[json.exception.parse_error.101] parse error at line L, column C: ".
      if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
      // The position counts bytes read, the offending one included. Adding 1 back below means
      // position 5 on a long enough single line reports column 5, while position 0 is lifted to
      // column 1.
      const std::size_t offset = position > 0 ? position - 1 : 0;
      if (what.find("expected end of input") != std::string_view::npos) {
        error_ = "trailing characters" + position_text(text_, position);
      } else {
        error_ = std::string(what) + position_text(text_, offset + 1);
      }
    }
    return false;
  }

  std::string& error() { return error_; }

 private:
  // The returned reference holds only until the next push, which may reallocate the table. The
  // zero matters for containers, whose child count is incremented from it.
  Document::Slot& push(Kind kind) {
    auto& slot = doc_.slots.emplace_back();
    slot.kind = kind;
    slot.u = 0;
    return slot;
  }
  void count_in_parent() {
    if (!open_.empty() && doc_.slots[open_.back()].kind == Kind::Array) ++doc_.slots[open_.back()].u;
  }
  bool scalar(Kind kind) {
    count_in_parent();
    auto& slot = push(kind);
    slot.end = static_cast<std::uint32_t>(doc_.slots.size());
    return true;
  }
  bool open(Kind kind) {
    // The number of open containers is the current depth, so 128 may nest and the 129th is
    // refused.
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      error_ = "recursion limit exceeded";
      return false;
    }
    count_in_parent();
    // Taken before the push, the table size is the index the container is about to get.
    open_.push_back(static_cast<std::uint32_t>(doc_.slots.size()));
    push(kind);
    return true;
  }
  bool close() {
    // Only now are all children in the table. For [1,[2]] the slots are the outer array (count 2,
    // end 4), 1 (end 2), the inner array (count 1, end 4) and 2 (end 4).
    doc_.slots[open_.back()].end = static_cast<std::uint32_t>(doc_.slots.size());
    open_.pop_back();
    return true;
  }
  // Must directly follow the push it belongs to, since it writes to the last slot. The 32-bit
  // casts hold because the input size is capped and decoded text is never longer than its source.
  void store_text(const std::string& v) {
    auto& slot = doc_.slots.back();
    slot.s.off = static_cast<std::uint32_t>(doc_.arena.size());
    slot.s.len = static_cast<std::uint32_t>(v.size());
    doc_.arena += v;
  }

  Document& doc_;
  std::string_view text_;
  // Indices of the containers not yet closed, innermost last.
  std::vector<std::uint32_t> open_;
  std::string error_;
};

// The common case without the general parser's per-character cost: strict
// JSON whose numbers are integers of at most 18 digits, read straight into
// the document. It gives up (false) on anything else, errors included, and
// the general parser then reads the text from the start, so both always
// agree on what a text means and errors keep their wording.
class FastReader {
 public:
  FastReader(Document& doc, std::string_view text) : doc_(doc), text_(text) {}

  // A false return can leave slots and arena half filled; the caller has to clear them.
  bool read() {
    skip_space();
    if (!value(kNoParent, 0)) return false;
    skip_space();
    return at_ == text_.size();
  }

 private:
  // Passed for the root and for keys, which must not be counted as array elements.
  static constexpr std::uint32_t kNoParent = 0xFFFF'FFFFu;

  bool more() const { return at_ < text_.size(); }
  // Has no bounds check, so callers test more() first.
  char peek() const { return text_[at_]; }
  void skip_space() {
    while (more() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t')) ++at_;
  }
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  Document::Slot& push(std::uint32_t parent, Kind kind) {
    if (parent != kNoParent && doc_.slots[parent].kind == Kind::Array) ++doc_.slots[parent].u;
    auto& slot = doc_.slots.emplace_back();
    slot.kind = kind;
    slot.u = 0;
    // Final for scalars and keys; close() overwrites it for containers.
    slot.end = static_cast<std::uint32_t>(doc_.slots.size());
    return slot;
  }

  // Leaves at_ just past the value. The depth is the number of containers around it.
  bool value(std::uint32_t parent, int depth) {
    if (!more()) return false;
    switch (peek()) {
      case '{':
        return object(parent, depth);
      case '[':
        return array(parent, depth);
      case '"':
        // The slot has to exist before string() runs, which fills in the last one.
        push(parent, Kind::String);
        return string();
      case 't':
        if (!literal("true")) return false;
        push(parent, Kind::Bool).b = true;
        return true;
      case 'f':
        if (!literal("false")) return false;
        push(parent, Kind::Bool).b = false;
        return true;
      case 'n':
        if (!literal("null")) return false;
        push(parent, Kind::Null);
        return true;
      default:
        return number(parent);
    }
  }

  bool number(std::uint32_t parent) {
    const bool negative = peek() == '-';
    if (negative) ++at_;
    const std::size_t first = at_;
    if (!more() || peek() < '0' || peek() > '9') return false;
    // A leading zero ends the number, so in "01" the 1 is left over and the caller refuses it as
    // neither separator nor end.
    if (peek() == '0') {
      ++at_;
    } else {
      while (more() && peek() >= '0' && peek() <= '9') ++at_;
    }
    if (more() && (peek() == '.' || peek() == 'e' || peek() == 'E')) return false;
    // Eighteen digits stay below 10^18, under the signed 64-bit limit of about 9.22 * 10^18, so
    // neither the sum nor the negation can overflow. The sign is not counted.
    if (at_ - first > 18) return false;
    std::uint64_t v = 0;
    for (std::size_t i = first; i < at_; ++i) v = v * 10 + static_cast<std::uint64_t>(text_[i] - '0');
    if (!negative) {
      push(parent, Kind::UInt).u = v;
      return true;
    }
    if (v == 0) return false;  // "-0": left to the general parser
    push(parent, Kind::Int).i = -static_cast<std::int64_t>(v);
    return true;
  }

  // The string at `at_` into the arena, for the slot just pushed.
  bool string() {
    ++at_;  // the opening quote
    std::string& arena = doc_.arena;
    const std::size_t off = arena.size();
    for (;;) {
      // Copies the longest stretch needing no work. What stops it is a quote, a control character,
      // a byte from 0x80 up, a backslash or the end of the text.
      const std::size_t run = at_ + plain_prefix(text_.substr(at_));
      arena.append(text_.data() + at_, run - at_);
      at_ = run;
      if (!more()) return false;
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++at_;
        break;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t n = util::utf8_sequence_length(text_, at_);
        if (n == 0) return false;
        arena.append(text_.data() + at_, n);
        at_ += n;
        continue;
      }
      if (!escape()) return false;
    }
    auto& slot = doc_.slots.back();
    slot.s.off = static_cast<std::uint32_t>(off);
    // Measured in the arena because escapes shrink: the four source characters a\nb become three
    // bytes.
    slot.s.len = static_cast<std::uint32_t>(arena.size() - off);
    return true;
  }

  bool escape() {
    if (at_ + 1 >= text_.size()) return false;
    const char e = text_[at_ + 1];
    // Steps over the backslash and the letter, so unicode_escape starts at the first hex digit.
    at_ += 2;
    char plain = 0;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        plain = e;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        return unicode_escape();
      default:
        return false;
    }
    doc_.arena.push_back(plain);
    return true;
  }

  // Four hex digits outside the surrogates (pairs are left to the general
  // parser), written as UTF-8.
  bool unicode_escape() {
    if (at_ + 4 > text_.size()) return false;
    std::uint32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = util::hex_digit_value(text_[at_++]);
      if (d < 0) return false;
      cp = cp * 16 + static_cast<std::uint32_t>(d);
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    util::append_utf8(doc_.arena, cp);
    return true;
  }

  // Opens a container the way the general parser's builder does.
  std::optional<std::uint32_t> open(std::uint32_t parent, int depth, Kind kind) {
    // The root container has depth 0, so the limit falls at the same nesting as in Builder, which
    // then supplies the message.
    if (depth >= kMaxDepth) return std::nullopt;
    const auto index = static_cast<std::uint32_t>(doc_.slots.size());
    push(parent, kind);
    ++at_;
    skip_space();
    return index;
  }
  void close(std::uint32_t index) {
    ++at_;
    doc_.slots[index].end = static_cast<std::uint32_t>(doc_.slots.size());
  }

  // The items of an array or the members of an object, `one` reading each.
  template <class One>
  bool container(std::uint32_t parent, int depth, Kind kind, char closing, One&& one) {
    const auto index = open(parent, depth, kind);
    if (!index) return false;
    // Emptiness is checked only here. After a comma the loop demands another item, so "[1,]" is
    // refused.
    if (more() && peek() == closing) {
      close(*index);
      return true;
    }
    for (;;) {
      if (!one(*index)) return false;
      skip_space();
      if (!more()) return false;
      if (peek() == closing) break;
      if (peek() != ',') return false;
      ++at_;
      skip_space();
    }
    close(*index);
    return true;
  }

  bool array(std::uint32_t parent, int depth) {
    return container(parent, depth, Kind::Array, ']', [&](std::uint32_t index) { return value(index, depth + 1); });
  }

  bool object(std::uint32_t parent, int depth) {
    return container(parent, depth, Kind::Object, '}', [&](std::uint32_t index) {
      if (!more() || peek() != '"') return false;
      // The value pushed later does not count itself, as its parent is an object. {"a":1} gives an
      // object with count 1 and end 3, a key and a number.
      ++doc_.slots[index].u;
      push(kNoParent, Kind::Key);
      if (!string()) return false;
      skip_space();
      if (!more() || peek() != ':') return false;
      ++at_;
      skip_space();
      return value(index, depth + 1);
    });
  }

  Document& doc_;
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

double Node::float_value() const {
  const auto t = text();
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves v untouched here; 1e400 is infinitely large, not zero.
    const bool negative = !t.empty() && t.front() == '-';
    auto exp = t.find_first_of("eE");
    // The exponent's sign picks the result: 1e-400 gives 0.0 and -1e400 gives negative infinity.
    const bool tiny = exp != std::string_view::npos && exp + 1 < t.size() && t[exp + 1] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  return v;
}

Result<Document> Document::parse(std::string_view text) {
  if (text.size() > kMaxDocumentBytes) return fail("document too large");
  // nlohmann skips a UTF-8 byte-order mark silently; a record text never has one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  Document doc;
  // Rough guess that avoids most regrowth for record-shaped input.
  doc.slots.reserve(text.size() / 12 + 4);
  doc.arena.reserve(text.size() / 2 + 16);
  if (FastReader(doc, text).read()) return doc;
  // The quick reader may have stopped midway, and the root must land in slot 0. Clearing the slots
  // keeps their reserved capacity for the second attempt.
  doc.slots.clear();
  doc.arena.clear();
  return read_general(text, std::move(doc));
}

Result<Document> Document::parse_general(std::string_view text) {
  if (text.size() > kMaxDocumentBytes) return fail("document too large");
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  return read_general(text, Document{});
}

// Expects an empty document, though it may come with capacity reserved.
Result<Document> Document::read_general(std::string_view text, Document doc) {
  Builder builder(doc, text);
  // The last two arguments require the whole input to be consumed and make comments an error.
  const bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
  // An empty table is treated as a failure too, because root() refers to slot 0.
  if (!ok || doc.slots.empty()) {
    if (builder.error().empty()) builder.error() = "EOF while parsing a value" + position_text(text, text.size());
    return fail(std::move(builder.error()));
  }
  return doc;
}

}  // namespace corvane::json
