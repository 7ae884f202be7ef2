/*
 * Pins down the JSON layer from three sides: the writer's string and integer output, the parser
 * with its limits and error texts, and the mapping between JSON and C++ structs. Parsed text
 * becomes a Document, a flat array of slots that Node walks, and the record functions build on
 * field lists given in RecordTraits. The fast reader is compared slot by slot with the general
 * parser, so a change to either one has to keep both in step. Error messages are compared as exact
 * strings in several places, so their wording is part of the contract.
 */
#include <gtest/gtest.h>

#include "common/json/document.hpp"
#include "common/json/record.hpp"

namespace corvane::json {
namespace {

TEST(JsonWriter, EscapesOnlyWhatTheConventionsName) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The control-character case passes its length of 3 explicitly, because a plain literal would
  // end at the zero byte.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
      {"/ \x7f", "\"/ \x7f\""},
      {"澈舟文件传输", "\"澈舟文件传输\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  // Each rejected byte gives its own U+FFFD: the overlong pair gives two and the four bytes above
  // U+10FFFF give four, while a valid four-byte character passes unchanged. Some literals are
  // split because a hex escape would otherwise take the following b as one more digit.
  const Case cases[] = {
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},                                  // cut-off sequence
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong "/"
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF0\x9F\x98\x80 ok", "\"\xF0\x9F\x98\x80 ok\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_string(out, c.in);
    EXPECT_EQ(out, c.out);
    // Whatever bytes went in, the text written must be accepted by the parser, which refuses
    // invalid UTF-8.
    EXPECT_TRUE(Document::parse(out)) << out;
  }
}

TEST(JsonWriter, EscapesFoundAnywhereInALongText) {
  struct Special {
    std::string in, out;
  };
  const Special specials[] = {{"\"", "\\\""},      {"\\", "\\\\"},           {"\n", "\\n"},
                              {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},      {"\x7f", "\x7f"},
                              {" ", " "},          {"\xC3\xA9", "\xC3\xA9"}, {"\xff", "\xEF\xBF\xBD"}};
  for (const auto& sp : specials) {
    // The special piece moves through 21 positions in 20 filler bytes, so it lands before, on and
    // after offsets 8 and 16, where a writer that scans in blocks could miss it.
    for (std::size_t at = 0; at <= 20; ++at) {
      const std::string before(at, 'a');
      const std::string after(20 - at, 'b');
      std::string out;
      append_string(out, before + sp.in + after);
      EXPECT_EQ(out, "\"" + before + sp.out + after + "\"") << at;
    }
  }
}

TEST(JsonWriter, IntegersNeverPassThroughADouble) {
  std::string out;
  // A double has 53 bits of precision and would round this value up to 18446744073709551616.
  append_uint(out, 18446744073709551615ull);
  out += ',';
  // Written as a subtraction because 9223372036854775808 does not fit in a long long, so the
  // minimum cannot be written as one negated literal.
  append_int(out, -9223372036854775807ll - 1);
  EXPECT_EQ(out, "18446744073709551615,-9223372036854775808");
}

TEST(JsonDocument, RefusesMalformedText) {
  // Besides broken syntax the list holds a lone surrogate escape, a raw control character inside a
  // string, two values in one text, and a byte order mark before valid JSON.
  const char* bad[] = {"",          "   ", "{",     "[1,]",          "{\"a\" 1}", "nul", "\"\\ud800\"",
                       "\"a\x01\"", "1 2", "{} {}", "\xEF\xBB\xBF{}"};
  for (const char* text : bad) {
    auto doc = Document::parse(text);
    EXPECT_FALSE(doc) << text;
    if (!doc) {
      EXPECT_NE(doc.error().message.find("line"), std::string::npos) << doc.error().message;
    }
  }
  // Kept apart from the list because only the refusal is checked here, not that the message names
  // a line.
  std::string invalid_utf8 = "\"\xff\"";
  EXPECT_FALSE(Document::parse(invalid_utf8));
}

TEST(JsonDocument, NumbersOutOfRangeAreRefusedOrExact) {
  // A double that overflows is refused by the parser, never read as zero.
  EXPECT_FALSE(Document::parse("[1e400]"));
  EXPECT_FALSE(Document::parse("[-1e400]"));
  // The tiny number is in range for a double and must come back exactly, not flushed to zero.
  auto doc = Document::parse("[2.5,1e-300]");
  ASSERT_TRUE(doc);
  std::vector<double> values;
  doc->root().each_item([&](Node n) {
    values.push_back(n.float_value());
    return true;
  });
  EXPECT_EQ(values[0], 2.5);
  EXPECT_EQ(values[1], 1e-300);
}

TEST(JsonDocument, TrailingCharactersNameTheirPosition) {
  auto doc = Document::parse("{}\n x");
  ASSERT_FALSE(doc);
  // Lines and columns count from 1: after the line break comes one blank, so the x stands in
  // column 2.
  EXPECT_EQ(doc.error().message, "trailing characters at line 2 column 2");
}

TEST(JsonDocument, NestingLimit) {
  auto deep = [](int n) {
    return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']');
  };
  // 128 open arrays are the deepest accepted nesting, and one more fails with its own message. The
  // depth of 100000 checks that the limit stops the parser before the call stack runs out.
  EXPECT_TRUE(Document::parse(deep(128)));
  auto r = Document::parse(deep(129));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  EXPECT_FALSE(Document::parse(deep(100000)));
}

TEST(JsonDocument, KeepsRepeatedKeysAndNumberKinds) {
  // The kind follows sign and size: 1 is UInt, -2 is Int, and the 30-digit integer exceeds 64 bits
  // and becomes Float.
  auto doc = Document::parse(R"({"a":1,"a":-2,"b":1.5,"c":123456789012345678901234567890,"d":[true,null,"x"]})");
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  std::vector<Kind> kinds;
  doc->root().each_member([&](std::string_view k, Node v) {
    keys.emplace_back(k);
    kinds.push_back(v.kind());
    return true;
  });
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "a", "b", "c", "d"}));
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::UInt, Kind::Int, Kind::Float, Kind::Float, Kind::Array}));
  // The repeated key counts twice, since the document keeps both members.
  EXPECT_EQ(doc->root().size(), 5u);
}

// The fast reader must read every text exactly as the general parser does,
// and leave it every error.
void expect_same_document(std::string_view text) {
  auto fast = Document::parse(text);
  auto general = Document::parse_general(text);
  // The ASSERT macros return from this function only, so a caller's loop goes on to the next text
  // after a mismatch.
  ASSERT_EQ(fast.has_value(), general.has_value()) << text;
  if (!fast) {
    EXPECT_EQ(fast.error().message, general.error().message) << text;
    return;
  }
  // The lengths must match first, because the loop below indexes both arrays with one counter.
  ASSERT_EQ(fast->slots.size(), general->slots.size()) << text;
  for (std::uint32_t i = 0; i < fast->slots.size(); ++i) {
    const auto& a = fast->slots[i];
    const auto& b = general->slots[i];
    // Fatal, because the switch picks the member to compare by the kind of one side only.
    ASSERT_EQ(a.kind, b.kind) << text << " slot " << i;
    EXPECT_EQ(a.end, b.end) << text << " slot " << i;
    switch (a.kind) {
      case Kind::Null:
        break;
      case Kind::Bool:
        EXPECT_EQ(a.b, b.b) << text;
        break;
      case Kind::Int:
        EXPECT_EQ(a.i, b.i) << text;
        break;
      case Kind::UInt:
      // These three kinds keep their payload in the same member, so one comparison serves them.
      case Kind::Array:
      case Kind::Object:
        EXPECT_EQ(a.u, b.u) << text << " slot " << i;
        break;
      case Kind::String:
      case Kind::Key:
      case Kind::Float:
        // Floats are compared as text, so a difference in spelling would show even where the
        // numeric values are equal.
        EXPECT_EQ(Node(&*fast, i).text(), Node(&*general, i).text()) << text << " slot " << i;
        break;
    }
  }
}

TEST(JsonDocument, FastReaderAgreesWithTheGeneralParser) {
  // The integers sit on both sides of the 64-bit limits: 18446744073709551615 is the largest
  // unsigned value and the next entry is one above it. The nesting cases do the same for depths
  // 128 and 129.
  const std::string cases[] = {
      "{}",
      "[]",
      " \t\r\n[ 1 , 2 ]\n ",
      "0",
      "-1",
      "123456789012345678",
      "1234567890123456789",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-0",
      "01",
      "1.5",
      "1e5",
      "-",
      "+1",
      "true",
      "false",
      "null",
      "tru",
      "nulll",
      "[true,false,null]",
      R"({"a":1,"a":[{},[]],"b":{"c":"d"}})",
      R"("\"\\\/\b\f\n\r\t")",
      R"("\u00e9\u4E2D\u0000\u007f")",
      R"("\ud83d\ude00")",
      R"("\ud800")",
      R"("\udc00x")",
      R"("\u12")",
      R"("\x")",
      "\"a\x01\"",
      "\"\xff\"",
      "\"\xC0\xAF\"",
      "\"\xE6\xBE\x88\"",
      "\"\xF0\x9F\x98\x80\"",
      "\"abc",
      R"({"a" 1})",
      R"({"a":1,})",
      "[1,]",
      "[1 2]",
      "{1:2}",
      "[1]x",
      "{} {}",
      std::string(128, '[') + std::string(128, ']'),
      std::string(129, '[') + std::string(129, ']'),
      std::string(128, '{') + "}",
  };
  for (const auto& text : cases) expect_same_document(text);

  // Every cut and a few byte changes of a listing-shaped text.
  const std::string seed = R"({"path":"/srv/Фото","entries":[{"name":"a \"b\".txt","path":"/srv/x\\y","isDir":false,)"
                           R"("size":18446744073709551615,"modified":-12},{"name":"\u00e9","isDir":true,"size":0}]})";
  const char replacements[] = {'"', '\\', ',', ':', '}', ']', '-', '0', 'e', '\x01', '\xff'};
  for (std::size_t n = 0; n <= seed.size(); ++n) expect_same_document(std::string_view(seed).substr(0, n));
  // Each byte is swapped in turn for each of the eleven replacements, starting from a fresh copy
  // so that changes do not pile up.
  for (std::size_t i = 0; i < seed.size(); ++i) {
    for (const char r : replacements) {
      std::string changed = seed;
      changed[i] = r;
      expect_same_document(changed);
    }
  }
}

struct Inner {
  std::string name;
  std::vector<std::uint32_t> values;
  bool operator==(const Inner&) const = default;
};
struct Outer {
  std::string id;
  Inner inner;
  std::optional<std::string> note;
  std::map<std::string, std::string> prefs;
  std::optional<std::string> hidden;
  bool operator==(const Outer&) const = default;
};

}  // namespace

// The specialisations stand outside the unnamed namespace, since a template can only be
// specialised in its own namespace or one around it. That is why the unnamed namespace is closed
// above and opened again below.
template <>
struct RecordTraits<Inner> {
  static constexpr std::string_view name = "Inner";
  // A missing name is an error, while missing values leave the vector empty.
  static constexpr auto fields = std::tuple{required("name", &Inner::name), defaulted("values", &Inner::values)};
};
template <>
struct RecordTraits<Outer> {
  static constexpr std::string_view name = "Outer";
  // Compact and pretty output follow this order, and a record read from an array needs as many
  // elements as there are entries. An absent note is written as null, whereas an absent hidden is
  // left out altogether.
  static constexpr auto fields = std::tuple{
      required("id", &Outer::id),
      required("inner", &Outer::inner),
      optional("note", &Outer::note),
      defaulted("prefs", &Outer::prefs),
      optional("hidden", &Outer::hidden).trailing().omitted_when_absent(),
  };
};

namespace {

TEST(JsonRecord, NestedPrettyForm) {
  Outer o{"x", {"n", {1, 2}}, std::nullopt, {{"b", "2"}, {"a", "1"}}, std::nullopt};
  // The prefs are given as b then a but come out sorted, because std::map orders its keys.
  EXPECT_EQ(to_json(o), R"({"id":"x","inner":{"name":"n","values":[1,2]},"note":null,"prefs":{"a":"1","b":"2"}})");
  EXPECT_EQ(
      to_pretty_json(o),
      "{\n  \"id\": \"x\",\n  \"inner\": {\n    \"name\": \"n\",\n    \"values\": [\n      1,\n      2\n    ]\n  },\n"
      "  \"note\": null,\n  \"prefs\": {\n    \"a\": \"1\",\n    \"b\": \"2\"\n  }\n}");
  o.hidden = "h";
  // The generic value sorts its keys, so hidden comes first here although it is the last field of
  // the record.
  EXPECT_EQ(to_value(o).dump(),
            R"({"hidden":"h","id":"x","inner":{"name":"n","values":[1,2]},"note":null,"prefs":{"a":"1","b":"2"}})");
  // The pretty text, with hidden set this time, must read back to an equal struct.
  auto back = read<Outer>(to_pretty_json(o));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, o);
}

TEST(JsonRecord, ErrorsCarryTheirPath) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Paths use names for object members and indexes for array elements. In inner[1][0] the inner
  // record came as an array, so [1] is its second field, values, and [0] the first number in it.
  const Case cases[] = {
      {R"({"id":"x","inner":{"name":"n","values":[1,-1]}})",
       "inner.values[1]: invalid value: integer `-1`, expected u32"},
      {R"({"id":"x","inner":{}})", "inner: missing field `name`"},
      {R"({"id":"x","inner":["n",[1.5]]})", "inner[1][0]: invalid type: floating point `1.5`, expected u32"},
      {R"(["x"])", "invalid length 1, expected struct Outer with 5 elements"},
      {R"({"id":"x","inner":{"name":"n"},"prefs":{"a":1}})", "prefs.a: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read<Outer>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(JsonRecord, MapKeepsLastRepeatedKey) {
  auto r = read<Outer>(R"({"id":"x","inner":{"name":"n"},"prefs":{"a":"1","a":"2"}})");
  ASSERT_TRUE(r);
  // The parser hands over both members, and the later one overwrites the earlier in the map.
  EXPECT_EQ(r->prefs.at("a"), "2");
}

}  // namespace
}  // namespace corvane::json
