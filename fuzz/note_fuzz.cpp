// Notes: one note from the front end, and notes.json as a whole.

#include "fuzz_support.hpp"
#include "records/note.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const auto text = fuzz::as_text(data, size);
  if (auto n = fuzz::check_reader(text, read_note, note_to_json)) {
    fuzz::check_round_trip(*n);
    FUZZ_CHECK(optional_note_to_json(*n) == note_to_json(*n));
  }
  if (auto list = fuzz::check_reader(text, read_note_list, note_list_to_json)) fuzz::check_round_trip(*list);
  return 0;
}
