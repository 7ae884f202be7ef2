#include "records/upload.hpp"

#include "records/base64.hpp"

namespace corvane {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it
// is not one (stray continuation, truncated, overlong, surrogate, too large).
std::size_t utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return len;
}

bool valid_utf8(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = utf8_sequence(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

bool header_safe(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

bool kept_in_file_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

void write_upload_meta(const UploadMeta& meta, std::string& out) { json::write(out, meta); }

std::string upload_meta_to_json(const UploadMeta& meta) { return json::to_json(meta, 128); }

json::Result<UploadMeta> read_upload_meta(std::string_view text) { return json::read<UploadMeta>(text); }

std::string upload_meta_to_header(const UploadMeta& meta) { return base64_encode(upload_meta_to_json(meta)); }

json::Result<UploadMeta> read_upload_meta_header(std::string_view value) {
  if (!header_safe(value)) return json::fail("header value holds a byte that is not visible ASCII");
  auto bytes = base64_decode(value);
  if (!bytes) return json::fail(bytes.error().message());
  return read_upload_meta(*bytes);
}

std::expected<void, json::Error> write_upload_session(const UploadSession& session, std::string& out) {
  if (!valid_utf8(session.temp_path) || !valid_utf8(session.final_path))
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

std::string upload_session_file_name(std::string_view upload_id) {
  std::string name;
  name.reserve(upload_id.size() + 5);
  while (!upload_id.empty()) {
    if (kept_in_file_name(upload_id.front())) {
      name += upload_id.front();
      upload_id.remove_prefix(1);
      continue;
    }
    // One "_" per character, however many bytes it takes; a byte that starts
    // no valid sequence counts as a character of its own.
    const std::size_t n = utf8_sequence(upload_id);
    name += '_';
    upload_id.remove_prefix(n == 0 ? 1 : n);
  }
  name += ".json";
  return name;
}

}  // namespace corvane
