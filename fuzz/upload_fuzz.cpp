// The upload meta (JSON body and Base64 header), the Base64 decoder itself,
// the session file and the session file name.

#include "fuzz_support.hpp"
#include "records/base64.hpp"
#include "records/upload.hpp"

namespace {

using namespace corvane;

void check_base64(std::string_view text) {
  // Strict: an accepted text is the one encoding of its bytes.
  auto decoded = base64_decode(text);
  if (decoded) {
    FUZZ_CHECK(base64_encode(*decoded) == text);
  } else {
    FUZZ_CHECK(decoded.error().offset <= text.size());
    FUZZ_CHECK(!decoded.error().message().empty());
  }
  auto back = base64_decode(base64_encode(text));
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == text);
}

void check_session_file_name(std::string_view id) {
  const std::string name = upload_session_file_name(id);
  FUZZ_CHECK(name.ends_with(".json"));
  FUZZ_CHECK(name.size() - 5 <= id.size());
  for (char c : std::string_view(name).substr(0, name.size() - 5)) {
    const bool kept =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    FUZZ_CHECK(kept);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);

  if (auto meta = fuzz::check_reader(text, read_upload_meta, upload_meta_to_json)) {
    fuzz::check_round_trip(*meta);
    auto from_header = read_upload_meta_header(upload_meta_to_header(*meta));
    FUZZ_CHECK(from_header.has_value());
    FUZZ_CHECK(*from_header == *meta);
  }
  fuzz::check_reader(text, read_upload_meta_header, upload_meta_to_header);
  check_base64(text);

  // Texts that came through the JSON reader are UTF-8, so the writer never refuses them.
  const auto session_text = [](const UploadSession& s) {
    auto out = upload_session_to_pretty_json(s);
    FUZZ_CHECK(out.has_value());
    return *out;
  };
  if (auto session = fuzz::check_reader(text, read_upload_session, session_text)) fuzz::check_round_trip(*session);

  check_session_file_name(text);
  return 0;
}
