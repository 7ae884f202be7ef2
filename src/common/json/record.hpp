#pragma once

// Records are described once by a table of fields; the generic code below
// writes their compact, pretty and sorted-value forms and reads their object
// and positional-array forms.
//
//   template <> struct RecordTraits<Note> {
//     static constexpr std::string_view name = "Note";
//     static constexpr auto fields = std::tuple{
//         required("id", &Note::id),
//         defaulted("pinned", &Note::pinned),
//         optional("title", &Note::title),
//         defaulted("favorited", &Note::favorited).also("starred"),
//     };
//   };

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/json/codec.hpp"

namespace corvane::json {

template <class C, class M>
struct Field {
  using Class = C;
  using Member = M;

  std::string_view key;
  M C::*member;
  bool required = true;        // absent from an object: "missing field"
  bool may_end_array = false;  // may be left off the end of the array form
  bool omit_when_absent = false;
  std::string_view alias{};       // read only, never written
  M (*make_default)() = nullptr;  // nullptr: a value-initialised member

  constexpr Field also(std::string_view a) const {
    Field f = *this;
    f.alias = a;
    return f;
  }
  // An optional member that the array form may leave off.
  constexpr Field trailing() const {
    Field f = *this;
    f.may_end_array = true;
    return f;
  }
  // An optional member that the writers leave out when it is absent.
  constexpr Field omitted_when_absent() const {
    Field f = *this;
    f.omit_when_absent = true;
    return f;
  }
};

template <class C, class M>
constexpr Field<C, M> required(std::string_view key, M C::*member) {
  return Field<C, M>{key, member, true, false, false, {}, nullptr};
}

template <class C, class M>
constexpr Field<C, M> defaulted(std::string_view key, M C::*member, M (*make_default)() = nullptr) {
  return Field<C, M>{key, member, false, true, false, {}, make_default};
}

// std::optional member: absent or null in an object read as absent; the array
// form must still give it (as null) unless it is also trailing().
template <class C, class M>
constexpr Field<C, std::optional<M>> optional(std::string_view key, std::optional<M> C::*member) {
  return Field<C, std::optional<M>>{key, member, false, false, false, {}, nullptr};
}

template <class T>
struct RecordTraits;

template <class T>
concept Record = requires {
  RecordTraits<T>::fields;
  RecordTraits<T>::name;
};

namespace detail {

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<T>::fields)>>;
}

template <class T, class Fn>
constexpr void for_each_field(Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, RecordTraits<T>::fields);
}

// Calls fn(field) for field number `index`; returns false when out of range.
template <class T, class Fn>
bool visit_field(std::size_t index, Fn&& fn) {
  bool hit = false;
  std::size_t i = 0;
  for_each_field<T>([&](const auto& f) {
    if (i++ == index) {
      hit = true;
      fn(f);
    }
  });
  return hit;
}

template <class F>
bool is_absent(const F& f, const typename F::Class& rec) {
  if constexpr (requires { (rec.*f.member).has_value(); }) {
    return f.omit_when_absent && !(rec.*f.member).has_value();
  } else {
    return false;
  }
}

std::string array_expectation(std::string_view name, std::size_t fields);

// "struct " + the record's name, as a compile-time text.
template <class T>
struct StructName {
  static constexpr std::string_view prefix = "struct ";
  static constexpr auto buf = [] {
    std::array<char, prefix.size() + RecordTraits<T>::name.size()> a{};
    std::size_t i = 0;
    for (char c : prefix) a[i++] = c;
    for (char c : RecordTraits<T>::name) a[i++] = c;
    return a;
  }();
  static constexpr std::string_view view{buf.data(), buf.size()};
};
bool missing_field(ReadCtx& ctx, std::string_view key);
bool duplicate_field(ReadCtx& ctx, std::string_view key);
bool invalid_length(ReadCtx& ctx, std::size_t length, std::string_view expectation);
bool too_many_elements(ReadCtx& ctx, std::size_t length);

}  // namespace detail

template <Record T>
struct Codec<T> {
  static constexpr std::string_view name = RecordTraits<T>::name;
  static constexpr std::string_view expected = detail::StructName<T>::view;
  static constexpr std::size_t N = detail::field_count<T>();

  static void write(std::string& out, const T& rec) {
    out += '{';
    bool first = true;
    detail::for_each_field<T>([&](const auto& f) {
      if (detail::is_absent(f, rec)) return;
      if (!first) out += ',';
      first = false;
      out += '"';
      out += f.key;
      out += "\":";
      Codec<typename std::remove_cvref_t<decltype(f)>::Member>::write(out, rec.*f.member);
    });
    out += '}';
  }

  static void pretty(PrettyWriter& w, const T& rec) {
    w.out += '{';
    PrettyWriter inner{w.out, w.level + 1};
    bool first = true;
    detail::for_each_field<T>([&](const auto& f) {
      if (detail::is_absent(f, rec)) return;
      if (!first) w.out += ',';
      first = false;
      inner.indent(inner.level);
      w.out += '"';
      w.out += f.key;
      w.out += "\": ";
      Codec<typename std::remove_cvref_t<decltype(f)>::Member>::pretty(inner, rec.*f.member);
    });
    if (!first) w.indent(w.level);
    w.out += '}';
  }

  static nlohmann::json value(const T& rec) {
    auto obj = nlohmann::json::object();
    detail::for_each_field<T>([&](const auto& f) {
      if (detail::is_absent(f, rec)) return;
      obj[std::string(f.key)] = Codec<typename std::remove_cvref_t<decltype(f)>::Member>::value(rec.*f.member);
    });
    return obj;
  }

  static bool read(Node n, T& out, ReadCtx& ctx) {
    if (n.kind() == Kind::Object) return read_object(n, out, ctx);
    if (n.kind() == Kind::Array) return read_array(n, out, ctx);
    return invalid_type(ctx, n, expected);
  }

 private:
  template <class F>
  static void set_default(const F& f, T& out) {
    using M = typename F::Member;
    out.*f.member = f.make_default ? f.make_default() : M{};
  }

  template <class F>
  static bool read_member(const F& f, Node value, T& out, ReadCtx& ctx) {
    if (Codec<typename F::Member>::read(value, out.*f.member, ctx)) return true;
    ctx.path.emplace_back(f.key);
    return false;
  }

  static bool read_object(Node n, T& out, ReadCtx& ctx) {
    std::array<bool, N> seen{};
    const bool ok = n.each_member([&](std::string_view key, Node value) {
      std::size_t i = 0;
      bool matched = false;
      bool good = true;
      detail::for_each_field<T>([&](const auto& f) {
        const std::size_t index = i++;
        if (matched || (key != f.key && (f.alias.empty() || key != f.alias))) return;
        matched = true;
        if (seen[index]) {
          good = detail::duplicate_field(ctx, f.key);
          return;
        }
        seen[index] = true;
        good = read_member(f, value, out, ctx);
      });
      return good;
    });
    if (!ok) return false;
    std::size_t i = 0;
    bool good = true;
    detail::for_each_field<T>([&](const auto& f) {
      const std::size_t index = i++;
      if (!good || seen[index]) return;
      if (f.required) {
        good = detail::missing_field(ctx, f.key);
        return;
      }
      set_default(f, out);
    });
    return good;
  }

  static bool read_array(Node n, T& out, ReadCtx& ctx) {
    const std::size_t count = n.size();
    std::size_t index = 0;
    bool good = true;
    // Elements are consumed in field order; once they run out, each further
    // field takes its default or ends the read with the index it stopped at.
    std::uint32_t slot = n.index() + 1;
    detail::for_each_field<T>([&](const auto& f) {
      const std::size_t k = index++;
      if (!good) return;
      if (k < count) {
        Node item(n.document(), slot);
        slot = n.document()->slots[slot].end;
        if (!read_member(f, item, out, ctx)) {
          ctx.path.back() = "[" + std::to_string(k) + "]";
          good = false;
        }
        return;
      }
      if (f.may_end_array) {
        set_default(f, out);
        return;
      }
      good = detail::invalid_length(ctx, k, detail::array_expectation(name, N));
    });
    if (!good) return false;
    if (count > N) return detail::too_many_elements(ctx, count);
    return true;
  }
};

// ---- entry points ---------------------------------------------------------

template <class T>
void write(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

template <class T>
std::string to_json(const T& v, std::size_t reserve = 128) {
  std::string out;
  out.reserve(reserve);
  Codec<T>::write(out, v);
  return out;
}

template <class T>
void write_pretty(PrettyWriter& w, const T& v) {
  Codec<T>::pretty(w, v);
}

template <class T>
std::string to_pretty_json(const T& v) {
  std::string out;
  PrettyWriter w{out, 0};
  Codec<T>::pretty(w, v);
  return out;
}

template <class T>
nlohmann::json to_value(const T& v) {
  return Codec<T>::value(v);
}

template <class T>
Result<T> read_node(Node n, ReadOptions options = {}) {
  ReadCtx ctx{options, {}, {}};
  T out{};
  if (!Codec<T>::read(n, out, ctx)) return std::unexpected(ctx.take_error());
  return out;
}

template <class T>
Result<T> read(std::string_view text, ReadOptions options = {}) {
  auto doc = Document::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_node<T>(doc->root(), options);
}

}  // namespace corvane::json
