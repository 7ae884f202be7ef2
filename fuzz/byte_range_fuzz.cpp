// The Range header of the UI server's /asset route.
//
// Input: eight bytes of file size (little-endian; the top bits are dropped
// now and then so small files come up), then the header text.

#include <cstdint>

#include "fuzz_support.hpp"
#include "shell/http_pages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvane::shell::ByteRange;
  using corvane::shell::RangeResult;
  if (size < 8) return 0;
  std::uint64_t file_size = 0;
  for (int i = 7; i >= 0; --i) file_size = (file_size << 8) | data[i];
  if (data[7] & 0x80) file_size &= 0xffff;
  const auto header = corvane::fuzz::as_text(data + 8, size - 8);

  ByteRange range{.first = 7, .last = 3};
  const RangeResult result = corvane::shell::parse_range(header, file_size, range);
  switch (result) {
    case RangeResult::None:
      // Absent, another unit or several ranges: the whole file is served.
      FUZZ_CHECK(header.empty() || !header.starts_with("bytes=") || header.find(',') != std::string_view::npos);
      break;
    case RangeResult::Unsatisfiable:
      FUZZ_CHECK(header.starts_with("bytes="));
      break;
    case RangeResult::Ok: {
      FUZZ_CHECK(header.starts_with("bytes="));
      // Inside the file, in order: what is served is never past its end.
      FUZZ_CHECK(range.first <= range.last);
      FUZZ_CHECK(range.last < file_size);
      // A suffix, however long, ends at the file's end.
      if (header.substr(6).starts_with('-')) FUZZ_CHECK(range.last == file_size - 1);
      break;
    }
  }
  // What can be served from a file can be served from a larger one, from
  // the same first byte unless it counts from the end.
  if (result == RangeResult::Ok && file_size < UINT64_MAX) {
    ByteRange larger;
    FUZZ_CHECK(corvane::shell::parse_range(header, file_size + 1, larger) == RangeResult::Ok);
    if (!header.substr(6).starts_with('-')) FUZZ_CHECK(larger.first == range.first && larger.last >= range.last);
  }
  return 0;
}
