#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/error.hpp"

namespace corvane::json {

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object, Key };

// Deepest nesting of arrays and objects a reader accepts; deeper input is
// refused rather than risking the stack.
inline constexpr int kMaxDepth = 128;
// Offsets into the string arena are 32-bit.
inline constexpr std::size_t kMaxDocumentBytes = 0xFFFF'FFF0u;

class Document;

// A view of one value of a parsed document. Cheap to copy; valid while the
// document lives.
class Node {
 public:
  Node(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool boolean() const;
  std::int64_t int_value() const;    // Kind::Int (always negative)
  std::uint64_t uint_value() const;  // Kind::UInt
  double float_value() const;        // Kind::Float
  // The text of a string or key, or the literal text of a Float.
  std::string_view text() const;
  // Number of elements of an array or members of an object.
  std::uint32_t size() const;

  // Iterates the elements of an array; fn(Node) returns false to stop.
  template <class Fn>
  bool each_item(Fn&& fn) const;
  // Iterates the members of an object in document order, repeats included;
  // fn(std::string_view key, Node value) returns false to stop.
  template <class Fn>
  bool each_member(Fn&& fn) const;

  const Document* document() const { return doc_; }
  std::uint32_t index() const { return index_; }

 private:
  std::uint32_t next_index() const;
  const Document* doc_;
  std::uint32_t index_;
};

// A parsed JSON text kept as a flat table of slots in document order, with
// repeated keys and the literal text of non-integer numbers preserved, so the
// record readers can apply their own strict rules afterwards.
class Document {
 public:
  // Strict parse: exactly one value, only white space after it, no byte-order
  // mark, nesting at most kMaxDepth.
  static Result<Document> parse(std::string_view text);
  // The same through the general parser alone: what `parse` must agree with.
  static Result<Document> parse_general(std::string_view text);

  Node root() const { return Node(this, 0); }

  struct Slot {
    Kind kind = Kind::Null;
    std::uint32_t end = 0;  // index just past this value and its children
    union {
      bool b;
      std::int64_t i;
      std::uint64_t u;  // UInt value, or child count of a container
      struct {
        std::uint32_t off;
        std::uint32_t len;
      } s;
    };
  };

  std::vector<Slot> slots;
  std::string arena;

 private:
  static Result<Document> read_general(std::string_view text, Document doc);
};

inline Kind Node::kind() const { return doc_->slots[index_].kind; }
inline bool Node::boolean() const { return doc_->slots[index_].b; }
inline std::int64_t Node::int_value() const { return doc_->slots[index_].i; }
inline std::uint64_t Node::uint_value() const { return doc_->slots[index_].u; }
inline std::string_view Node::text() const {
  const auto& s = doc_->slots[index_].s;
  return std::string_view(doc_->arena).substr(s.off, s.len);
}
inline std::uint32_t Node::size() const { return static_cast<std::uint32_t>(doc_->slots[index_].u); }
inline std::uint32_t Node::next_index() const { return doc_->slots[index_].end; }

template <class Fn>
bool Node::each_item(Fn&& fn) const {
  std::uint32_t i = index_ + 1;
  const std::uint32_t end = next_index();
  while (i < end) {
    Node item(doc_, i);
    if (!fn(item)) return false;
    i = item.next_index();
  }
  return true;
}

template <class Fn>
bool Node::each_member(Fn&& fn) const {
  std::uint32_t i = index_ + 1;
  const std::uint32_t end = next_index();
  while (i < end) {
    Node key(doc_, i);
    Node value(doc_, i + 1);
    if (!fn(key.text(), value)) return false;
    i = value.next_index();
  }
  return true;
}

}  // namespace corvane::json
