#include "common/json/document.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

namespace corvane::json {

namespace {

std::string position_text(std::string_view text, std::size_t offset) {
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
    if (error_.empty()) {
      std::string_view what = ex.what();
      // nlohmann prefixes "[json.exception.parse_error.101] parse error at line L, column C: ".
      if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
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
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      error_ = "recursion limit exceeded";
      return false;
    }
    count_in_parent();
    open_.push_back(static_cast<std::uint32_t>(doc_.slots.size()));
    push(kind);
    return true;
  }
  bool close() {
    doc_.slots[open_.back()].end = static_cast<std::uint32_t>(doc_.slots.size());
    open_.pop_back();
    return true;
  }
  void store_text(const std::string& v) {
    auto& slot = doc_.slots.back();
    slot.s.off = static_cast<std::uint32_t>(doc_.arena.size());
    slot.s.len = static_cast<std::uint32_t>(v.size());
    doc_.arena += v;
  }

  Document& doc_;
  std::string_view text_;
  std::vector<std::uint32_t> open_;
  std::string error_;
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
  Builder builder(doc, text);
  const bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
  if (!ok || doc.slots.empty()) {
    if (builder.error().empty()) builder.error() = "EOF while parsing a value" + position_text(text, text.size());
    return fail(std::move(builder.error()));
  }
  return doc;
}

}  // namespace corvane::json
