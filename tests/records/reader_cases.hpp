/*
 * Derives a set of reader checks from one sample record and its field table. The sample is written
 * once as object text; the checks then edit that text, its JSON value or the array built by
 * array_form, and read the result back. read_error turns a read into one string that can be
 * compared with an expected message, and integer_edges supplies number literals for the width of
 * an integer field. The order of the field table matters, because array positions and the first
 * missing field reported both follow it.
 */
#pragma once

// Reader cases that every record must pass, driven by the record's own field
// table so that a new record gets them by one call:
//   corvane::testing::run_common_reader_cases(sample);
// `sample` should give every optional member a value.

#include <gtest/gtest.h>

#include <string>

#include "common/json/record.hpp"

namespace corvane::testing {

// Strips one std::optional layer, so an optional integer field gets the same width checks as a
// plain one.
template <class M>
struct Unwrap {
  using type = M;
};
template <class M>
struct Unwrap<std::optional<M>> {
  using type = M;
};

// Encodes the members in table order, so element k belongs to the k-th field. The caller relies on
// this when it cuts the array at an index.
template <class T>
nlohmann::json array_form(const T& rec) {
  auto arr = nlohmann::json::array();
  json::detail::for_each_field<T>([&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    arr.push_back(json::Codec<M>::value(rec.*f.member));
  });
  return arr;
}

// A successful read gives a marker text, so comparing with an expected message then fails
// readably, and EXPECT_NE against the marker means "must fail".
template <class T>
std::string read_error(const std::string& text, json::ReadOptions opts = {}) {
  auto r = json::read<T>(text, opts);
  if (r) return "<read succeeded>";
  return r.error().message;
}

template <class I>
void integer_edges(const nlohmann::json& base, const std::string& key,
                   std::vector<std::pair<std::string, bool>>& cases) {
  // (literal, accepted)
  if constexpr (std::is_unsigned_v<I>) {
    cases.push_back({"-1", false});
    cases.push_back({"0", true});
  }
  cases.push_back({std::to_string(std::numeric_limits<I>::max()), true});
  // Adding one in 64 bits cannot wrap for a narrower type: a 16-bit unsigned field gets 65535
  // accepted and 65536 refused. For 8-byte types the sum would not fit the signed maximum or would
  // wrap, so those limits are spelled out as text.
  if constexpr (sizeof(I) < 8) {
    cases.push_back({std::to_string(static_cast<std::uint64_t>(std::numeric_limits<I>::max()) + 1), false});
  } else if constexpr (std::is_signed_v<I>) {
    cases.push_back({"9223372036854775808", false});
    cases.push_back({"-9223372036854775808", true});
  }
  cases.push_back({"1.5", false});
  // The value is the whole number 1000, but the literal is written as floating point and must be
  // refused.
  cases.push_back({"1e3", false});
  cases.push_back({"123456789012345678901234567890", false});
  (void)base;
  (void)key;
}

// The sample must write at least one member, because cases are made by dropping the closing brace
// and appending a comma and another pair.
template <class T>
void run_common_reader_cases(const T& sample) {
  using json::Codec;
  const std::string name(json::RecordTraits<T>::name);
  const std::size_t n = json::detail::field_count<T>();
  const nlohmann::json object = json::to_value(sample);
  const std::string object_text = json::to_json(sample);

  // The sample reads back from its compact, pretty and array forms.
  {
    auto a = json::read<T>(object_text);
    ASSERT_TRUE(a) << a.error().message;
    // Comparing the rewritten text means T needs no operator==.
    EXPECT_EQ(json::to_json(*a), object_text);
    auto b = json::read<T>(json::to_pretty_json(sample));
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(json::to_json(*b), object_text);
    auto c = json::read<T>(array_form(sample).dump());
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(json::to_json(*c), object_text);
  }

  std::size_t index = 0;
  bool first_required_done = false;
  json::detail::for_each_field<T>([&](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    const std::string key(f.key);
    const std::size_t k = index++;
    SCOPED_TRACE(name + "." + key);

    // Repeated key: appended as raw text so the repeat survives.
    std::string dup = object_text;
    // Turns {"a":1} into {"a":1,"a":1}.
    dup.pop_back();
    dup += ",\"" + key + "\":" + object[key].dump() + "}";
    EXPECT_EQ(read_error<T>(dup), "duplicate field `" + key + "`");
    // The sample already holds the main key, so the alias counts as its repeat, and the error
    // names the main key.
    if (!f.alias.empty()) {
      std::string both = object_text;
      both.pop_back();
      both += ",\"" + std::string(f.alias) + "\":" + object[key].dump() + "}";
      EXPECT_EQ(read_error<T>(both), "duplicate field `" + key + "`");
    }

    // Missing: a required field is named; others read.
    nlohmann::json without = object;
    without.erase(key);
    if (f.required) {
      // An empty object lacks all fields at once, so this pins that the first required one in
      // table order is reported.
      if (!first_required_done) {
        nlohmann::json none = nlohmann::json::object();
        EXPECT_EQ(read_error<T>(none.dump()), "missing field `" + key + "`");
        first_required_done = true;
      }
      EXPECT_EQ(read_error<T>(without.dump()), "missing field `" + key + "`");
    } else {
      EXPECT_TRUE(json::read<T>(without.dump())) << read_error<T>(without.dump());
    }

    // null only where optional.
    nlohmann::json with_null = object;
    with_null[key] = nullptr;
    // M depends on the lambda's parameter, so a type without has_value gives false here instead of
    // a compile error.
    const bool is_optional = requires(M m) { m.has_value(); };
    EXPECT_EQ(static_cast<bool>(json::read<T>(with_null.dump())), is_optional) << read_error<T>(with_null.dump());

    // Integer width and sign.
    using Inner = typename Unwrap<M>::type;
    if constexpr (std::is_integral_v<Inner> && !std::is_same_v<Inner, bool>) {
      std::vector<std::pair<std::string, bool>> cases;
      integer_edges<Inner>(object, key, cases);
      for (const auto& [lit, ok] : cases) {
        // The literal goes in as raw text, since 30 digits would not survive as an integer in a
        // JSON value. No comma is added when the erased field was the sole one.
        std::string text = without.dump();
        text.pop_back();
        text += (without.empty() ? "" : ",");
        text += "\"" + key + "\":" + lit + "}";
        auto r = json::read<T>(text);
        EXPECT_EQ(static_cast<bool>(r), ok) << key << "=" << lit << ": " << (r ? "" : r.error().message);
        if (!ok && r.has_value() == false) {
          EXPECT_NE(r.error().message.find(key), std::string::npos) << r.error().message;
        }
      }
    }

    // Array form cut just before this field: fails unless it and every later
    // field may end the array.
    nlohmann::json cut = array_form(sample);
    // Keeps elements 0 to k-1, so k = 0 leaves an empty array. A failure must quote the whole
    // field count n, not the cut length.
    cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(k), cut.end());
    auto r = json::read<T>(cut.dump());
    if (!r) {
      EXPECT_NE(r.error().message.find("invalid length"), std::string::npos) << r.error().message;
      EXPECT_NE(r.error().message.find(json::detail::array_expectation(name, n)), std::string::npos)
          << r.error().message;
    }
  });

  // Long arrays, trailing content, byte-order mark, wrong top-level types.
  nlohmann::json longer = array_form(sample);
  // One element too many: the text reader stops after n and sees leftovers, while from_value
  // counts all n + 1.
  longer.push_back(0);
  EXPECT_EQ(read_error<T>(longer.dump()), "trailing characters");
  EXPECT_EQ(read_error<T>(longer.dump(), {.from_value = true}),
            "invalid length " + std::to_string(n + 1) + ", expected fewer elements in array");
  EXPECT_TRUE(json::read<T>(object_text + " \n\t\r"));
  EXPECT_NE(read_error<T>(object_text + " x").find("trailing characters"), std::string::npos);
  EXPECT_NE(read_error<T>(object_text + object_text).find("trailing characters"), std::string::npos);
  EXPECT_NE(read_error<T>("\xEF\xBB\xBF" + object_text), "<read succeeded>");
  EXPECT_EQ(read_error<T>("\"x\""), "invalid type: string \"x\", expected struct " + name);
  EXPECT_EQ(read_error<T>("7"), "invalid type: integer `7`, expected struct " + name);
  EXPECT_EQ(read_error<T>("null"), "invalid type: null, expected struct " + name);

  // Unknown keys with nested values are skipped, up to the nesting limit.
  auto nested = [&](int depth) {
    // The object is one level and the brackets add depth - 1, so nested(128) is one object around
    // 127 arrays.
    std::string text = object_text;
    text.pop_back();
    text += ",\"zzUnknown\":" + std::string(static_cast<std::size_t>(depth - 1), '[') +
            std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
    return text;
  };
  EXPECT_TRUE(json::read<T>(nested(128))) << read_error<T>(nested(128));
  EXPECT_NE(read_error<T>(nested(129)), "<read succeeded>");
}

}  // namespace corvane::testing
