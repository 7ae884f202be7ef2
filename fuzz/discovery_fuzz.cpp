// Announcement datagrams, as any host on the network may send them.

#include "fuzz_support.hpp"
#include "records/discovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const auto text = fuzz::as_text(data, size);
  if (auto a = fuzz::check_reader(text, read_announce, announce_to_json)) {
    fuzz::check_round_trip(*a);
    FUZZ_CHECK(fuzz::into(write_announce)(*a) == announce_to_json(*a));
  }
  return 0;
}
