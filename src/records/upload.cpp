/*
 * Converts upload declarations and stored upload sessions between records and JSON text. The
 * header form wraps the compact JSON in Base64; reading it checks the characters, decodes, and
 * then uses the same JSON reader as a plain body.
 */
#include "records/upload.hpp"

#include "common/util/char_filters.hpp"
#include "common/util/utf8.hpp"
#include "records/base64.hpp"

namespace corvane {

namespace {

// Fixed ASCII ranges keep the result independent of the locale.
bool kept_in_file_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

void write_upload_meta(const UploadMeta& meta, std::string& out) { json::write(out, meta); }

std::string upload_meta_to_json(const UploadMeta& meta) { return json::to_json(meta, 128); }

json::Result<UploadMeta> read_upload_meta(std::string_view text) { return json::read<UploadMeta>(text); }

std::string upload_meta_to_header(const UploadMeta& meta) { return base64_encode(upload_meta_to_json(meta)); }

json::Result<UploadMeta> read_upload_meta_header(std::string_view value) {
  if (!util::is_header_safe(value)) return json::fail("header value holds a byte that is not visible ASCII");
  auto bytes = base64_decode(value);
  if (!bytes) return json::fail(bytes.error().message());
  return read_upload_meta(*bytes);
}

std::expected<void, json::Error> write_upload_session(const UploadSession& session, std::string& out) {
  // Both paths are checked before the writer touches `out`, which is how a failure leaves it
  // unchanged.
  if (!util::is_well_formed_utf8(session.temp_path) || !util::is_well_formed_utf8(session.final_path))
    return std::unexpected(json::Error{"path contains invalid UTF-8 characters"});
  json::PrettyWriter w{out, 0};
  json::write_pretty(w, session);
  return {};
}

json::Result<std::string> upload_session_to_pretty_json(const UploadSession& session) {
  std::string out;
  out.reserve(128);
  if (auto r = write_upload_session(session, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

json::Result<UploadSession> read_upload_session(std::string_view text) { return json::read<UploadSession>(text); }

// For example "a/é" becomes "a__.json": the slash and the two-byte letter give one "_" each. An
// empty id gives just ".json".
std::string upload_session_file_name(std::string_view upload_id) {
  std::string name;
  // Five more bytes for ".json"; each character adds at most as many bytes as it had, so this is
  // enough.
  name.reserve(upload_id.size() + 5);
  while (!upload_id.empty()) {
    if (kept_in_file_name(upload_id.front())) {
      name += upload_id.front();
      upload_id.remove_prefix(1);
      continue;
    }
    // One "_" per character, however many bytes it takes; a byte that starts
    // no valid sequence counts as a character of its own.
    const std::size_t n = util::utf8_sequence_length(upload_id);
    name += '_';
    // A length of 0 must still advance by one byte, or the loop would not end.
    upload_id.remove_prefix(n == 0 ? 1 : n);
  }
  name += ".json";
  return name;
}

}  // namespace corvane
