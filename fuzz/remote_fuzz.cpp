// A peer's folder listing, the selection the front end passes, and the query
// strings of the shared-folder and preview routes.

#include "fuzz_support.hpp"
#include "records/query_string.hpp"
#include "records/remote.hpp"

namespace {

using namespace corvane;

// Percent-encodes every byte but the unreserved ones, so decoding gives the
// bytes back whatever they are.
std::string encode_component(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    // Plain char may be signed, so a byte such as 0xE5 could be negative and c >> 4 would index
    // outside kHex. As unsigned it splits into 14 and 5 and comes out as %E5.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void add_pair(std::string& q, std::string_view key, std::string_view value) {
  // Every pair writes at least its '=', so q is empty only before the first one, even when key and
  // value are both empty.
  if (!q.empty()) q += '&';
  q += encode_component(key);
  q += '=';
  q += encode_component(value);
}

void add_flag(std::string& q, std::string_view key, const std::optional<std::uint8_t>& flag) {
  // An absent flag writes no pair, which keeps it distinct from a present 0. to_string promotes
  // the byte to int, so 1 becomes the digit "1".
  if (flag) add_pair(q, key, std::to_string(*flag));
}

std::string encode_pairs(const std::vector<QueryPair>& pairs) {
  std::string q;
  for (const auto& p : pairs) add_pair(q, p.key, p.value);
  return q;
}

std::string encode_file_query(const RemoteFileQuery& f) {
  std::string q;
  add_pair(q, "token", f.token);
  add_pair(q, "path", f.path);
  add_pair(q, "download_id", f.download_id);
  add_flag(q, "preview", f.preview);
  add_flag(q, "silent", f.silent);
  add_flag(q, "track", f.track);
  add_flag(q, "open", f.open);
  add_flag(q, "enter", f.enter);
  return q;
}

std::string encode_preview_query(const RemotePreviewQuery& p) {
  std::string q;
  add_pair(q, "peer", p.peer);
  add_pair(q, "path", p.path);
  return q;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);

  // check_reader passes one argument and reads twice, so the lambda pins the second argument to
  // the same value for both reads.
  const auto listing = [](std::string_view body) { return read_remote_listing(body, "/srv/共享"); };
  if (auto l = fuzz::check_reader(text, listing, remote_listing_to_json)) fuzz::check_round_trip(*l);
  const auto selection = [](std::string_view items) { return read_remote_selection(items); };
  if (auto s = fuzz::check_reader(text, selection, fuzz::compact)) fuzz::check_round_trip(*s);

  // The results are dropped here: check_round_trip goes through JSON, while these three readers
  // take query text.
  fuzz::check_reader(text, parse_query_string, encode_pairs);
  fuzz::check_reader(text, read_remote_file_query, encode_file_query);
  fuzz::check_reader(text, read_remote_preview_query, encode_preview_query);
  return 0;
}
