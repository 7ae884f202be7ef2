// Announcement datagrams, as any host on the network may send them.

#include "fuzz_support.hpp"
#include "records/discovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const auto text = fuzz::as_text(data, size);
  const auto write = [](const Announce& a) { return announce_to_json(a); };
  if (auto a = fuzz::check_reader(text, read_announce, write)) {
    fuzz::check_round_trip(*a);
    FUZZ_CHECK(fuzz::into(write_announce)(*a) == announce_to_json(*a));
  }
  // The signature keys travel in the same datagram and are read apart.
  (void)read_announce_signature(text);
  return 0;
}
