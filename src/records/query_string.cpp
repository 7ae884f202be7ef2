/*
 * Reads query strings in two stages: the text is first split and decoded into ordered pairs, then
 * a reader for each kind of query copies the keys it knows into its struct through small tables of
 * names and target pointers. Duplicates are refused while the pairs are walked, missing keys once
 * the walk is over. The first failure ends the reading and is returned as the error.
 */
#include "records/query_string.hpp"

#include <array>

#include "common/json/writer.hpp"
#include "common/util/percent.hpp"
#include "common/util/utf8.hpp"

namespace corvane {

namespace {

std::string at(std::size_t offset) { return " at offset " + std::to_string(offset) + " of the query"; }

// Decodes one key or value whose first byte sits at `base` in the query.
// A NUL, raw or escaped, would cut a path short once it reaches the file
// system.
json::Result<std::string> decode_component(std::string_view raw, std::size_t base) {
  auto decoded = util::percent_decode(raw, {.plus_as_space = true, .refuse_nul = true});
  if (decoded) return std::move(*decoded);
  const bool nul = decoded.error().kind == util::PercentDecodeError::Kind::NulByte;
  // The decoder counts from the start of `raw`, so `base` is added to point into the query: in
  // "a=%zz" the value starts at 2, and an error at its offset 0 is reported as offset 2.
  return json::fail((nul ? "NUL byte" : "invalid percent escape") + at(base + decoded.error().offset));
}

std::optional<std::uint8_t> parse_flag(std::string_view v) {
  // The value is already decoded, so a sign has to arrive as %2B; a raw "+" has become a space by
  // now and is refused below.
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  unsigned n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps n at or below 255 * 10 + 9 = 2559, so a long run of digits
    // cannot overflow. Leading zeros pass: "007" gives 7.
    if (n > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(n);
}

json::Result<void> read_flag(const QueryPair& pair, std::optional<std::uint8_t>& slot) {
  // A filled slot doubles as the mark that the key was seen. An invalid value needs no mark,
  // because it ends the whole read.
  if (slot) return json::fail("duplicate field `" + pair.key + "`");
  slot = parse_flag(pair.value);
  if (slot) return {};
  std::string message = pair.key + ": invalid value: string ";
  json::append_string(message, pair.value);
  message += ", expected an integer from 0 to 255";
  return json::fail(std::move(message));
}

// A text member: present at most once.
struct TextSlot {
  std::string_view key;
  // Points into the query struct being filled, which must stay in place while the slot is in use.
  std::string* target;
  bool seen = false;
};

json::Result<void> take_text(const QueryPair& pair, TextSlot& slot) {
  if (slot.seen) return json::fail("duplicate field `" + pair.key + "`");
  // Kept apart from the text itself, since "path=" is present with an empty value and a second
  // `path` must still fail.
  slot.seen = true;
  *slot.target = pair.value;
  return {};
}

}  // namespace

json::Result<std::vector<QueryPair>> parse_query_string(std::string_view query) {
  std::vector<QueryPair> pairs;
  std::size_t pos = 0;
  // pos may equal the size: after "a=1&" it is 4, and the last, empty segment is skipped. An empty
  // query takes one such turn and yields no pairs.
  while (pos <= query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view segment = query.substr(pos, end - pos);
    if (!segment.empty()) {
      const std::size_t eq = segment.find('=');
      // Splitting comes before decoding, so "a=b%26c" stays one pair with the value "b&c". Without
      // '=', eq is npos and the whole segment becomes the key.
      auto key = decode_component(segment.substr(0, eq), pos);
      if (!key) return std::unexpected(std::move(key.error()));
      std::string value;
      if (eq != std::string_view::npos) {
        auto decoded = decode_component(segment.substr(eq + 1), pos + eq + 1);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        value = std::move(*decoded);
      }
      // Checked after decoding, because an escape such as %FF is well formed yet yields a byte
      // that UTF-8 does not allow. The offset is that of the segment's start.
      if (!util::is_well_formed_utf8(*key) || !util::is_well_formed_utf8(value))
        return json::fail("invalid UTF-8 in the pair" + at(pos));
      pairs.push_back({std::move(*key), std::move(value)});
    }
    if (end == query.size()) break;
    pos = end + 1;
  }
  return pairs;
}

json::Result<RemoteFileQuery> read_remote_file_query(std::string_view query) {
  auto pairs = parse_query_string(query);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  RemoteFileQuery q;
  std::array<TextSlot, 3> texts{{
      {"token", &q.token},
      {"path", &q.path},
      {"download_id", &q.download_id},
  }};
  const std::array<std::pair<std::string_view, std::optional<std::uint8_t>*>, 5> flags{{
      {"preview", &q.preview},
      {"silent", &q.silent},
      {"track", &q.track},
      {"open", &q.open},
      {"enter", &q.enter},
  }};
  for (const auto& pair : *pairs) {
    // Starts as success, which is how unknown keys pass. No key is in both tables, so the second
    // loop cannot overwrite an error from the first.
    json::Result<void> step;
    for (auto& slot : texts)
      if (pair.key == slot.key) step = take_text(pair, slot);
    for (const auto& [key, slot] : flags)
      if (pair.key == key) step = read_flag(pair, *slot);
    if (!step) return std::unexpected(std::move(step.error()));
  }
  // Index 0 is `token`, so the order of the table matters here. Presence is what counts: "token="
  // passes, and an absent path or download_id just stays empty.
  if (!texts[0].seen) return json::fail("missing field `token`");
  return q;
}

json::Result<RemotePreviewQuery> read_remote_preview_query(std::string_view query) {
  auto pairs = parse_query_string(query);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  RemotePreviewQuery q;
  std::array<TextSlot, 2> texts{{
      {"peer", &q.peer},
      {"path", &q.path},
  }};
  for (const auto& pair : *pairs) {
    for (auto& slot : texts) {
      if (pair.key != slot.key) continue;
      if (auto step = take_text(pair, slot); !step) return std::unexpected(std::move(step.error()));
    }
  }
  for (const auto& slot : texts)
    if (!slot.seen) return json::fail("missing field `" + std::string(slot.key) + "`");
  return q;
}

}  // namespace corvane
