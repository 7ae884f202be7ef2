// Document::parse over arbitrary bytes: the flat table it builds must be
// well formed, agree with the general parser's, and the value it holds must
// survive the compact writer.

#include "fuzz_support.hpp"

namespace {

using corvane::json::Document;
using corvane::json::Kind;
using corvane::json::Node;

// Checks the slots of the value at `index` and returns the index past it.
std::uint32_t walk(const Document& doc, std::uint32_t index, int depth) {
  FUZZ_CHECK(index < doc.slots.size());
  FUZZ_CHECK(depth <= corvane::json::kMaxDepth);
  const auto& slot = doc.slots[index];
  FUZZ_CHECK(slot.end > index && slot.end <= doc.slots.size());
  const Node node(&doc, index);
  switch (slot.kind) {
    case Kind::Array: {
      std::uint32_t count = 0;
      std::uint32_t i = index + 1;
      while (i < slot.end) {
        i = walk(doc, i, depth + 1);
        ++count;
      }
      FUZZ_CHECK(i == slot.end);
      FUZZ_CHECK(count == node.size());
      return slot.end;
    }
    case Kind::Object: {
      std::uint32_t count = 0;
      std::uint32_t i = index + 1;
      while (i < slot.end) {
        FUZZ_CHECK(doc.slots[i].kind == Kind::Key);
        FUZZ_CHECK(doc.slots[i].end == i + 1);
        (void)Node(&doc, i).text();
        i = walk(doc, i + 1, depth + 1);
        ++count;
      }
      FUZZ_CHECK(i == slot.end);
      FUZZ_CHECK(count == node.size());
      return slot.end;
    }
    case Kind::Key:
      FUZZ_CHECK(false);
      return slot.end;
    case Kind::String:
    case Kind::Float:
      FUZZ_CHECK(std::size_t{slot.s.off} + slot.s.len <= doc.arena.size());
      (void)node.float_value();
      break;
    case Kind::Int:
      FUZZ_CHECK(slot.i < 0);
      break;
    case Kind::Null:
    case Kind::Bool:
    case Kind::UInt:
      break;
  }
  FUZZ_CHECK(slot.end == index + 1);
  return slot.end;
}

// The fast reader and the general parser read every text alike.
void check_same(const corvane::json::Result<Document>& doc, std::string_view text) {
  const auto general = Document::parse_general(text);
  FUZZ_CHECK(doc.has_value() == general.has_value());
  if (!doc) {
    FUZZ_CHECK(doc.error().message == general.error().message);
    return;
  }
  FUZZ_CHECK(doc->slots.size() == general->slots.size());
  for (std::uint32_t i = 0; i < doc->slots.size(); ++i) {
    const auto& a = doc->slots[i];
    const auto& b = general->slots[i];
    FUZZ_CHECK(a.kind == b.kind && a.end == b.end);
    switch (a.kind) {
      case Kind::Null:
        break;
      case Kind::Bool:
        FUZZ_CHECK(a.b == b.b);
        break;
      case Kind::Int:
        FUZZ_CHECK(a.i == b.i);
        break;
      case Kind::UInt:
      case Kind::Array:
      case Kind::Object:
        FUZZ_CHECK(a.u == b.u);
        break;
      case Kind::String:
      case Kind::Key:
      case Kind::Float:
        FUZZ_CHECK(Node(&*doc, i).text() == Node(&*general, i).text());
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = corvane::fuzz::as_text(data, size);
  auto doc = Document::parse(text);
  corvane::fuzz::check_error(doc);
  check_same(doc, text);
  if (!doc) return 0;
  FUZZ_CHECK(walk(*doc, 0, 0) == doc->slots.size());

  // Every node can be described for an error text.
  for (std::uint32_t i = 0; i < doc->slots.size(); ++i) (void)corvane::json::describe(Node(&*doc, i));

  // The value written compact parses back to the same value, and writes the
  // same text again.
  const auto value = corvane::json::node_to_value(doc->root());
  std::string compact;
  corvane::json::write_value(compact, value);
  auto again = Document::parse(compact);
  FUZZ_CHECK(again.has_value());
  const auto value_again = corvane::json::node_to_value(again->root());
  FUZZ_CHECK(value_again == value);
  std::string compact_again;
  corvane::json::write_value(compact_again, value_again);
  FUZZ_CHECK(compact_again == compact);

  std::string pretty;
  corvane::json::PrettyWriter w{pretty, 0};
  corvane::json::write_value_pretty(w, value);
  auto from_pretty = Document::parse(pretty);
  FUZZ_CHECK(from_pretty.has_value());
  FUZZ_CHECK(corvane::json::node_to_value(from_pretty->root()) == value);
  return 0;
}
