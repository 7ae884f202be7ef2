// Bodies of the peer message and transfer requests, and of the scripting sends.

#include "fuzz_support.hpp"
#include "records/peer_requests.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const auto text = fuzz::as_text(data, size);
  // All of these read through the field tables, so the pretty and value forms
  // must read back too.
  if (auto r = fuzz::check_reader(text, read_incoming_text, write_incoming_text)) fuzz::check_round_trip(*r);
  if (auto r = fuzz::check_reader(text, read_message_action, write_message_action)) fuzz::check_round_trip(*r);
  if (auto r = fuzz::check_reader(text, read_transfer_pause, write_transfer_pause)) fuzz::check_round_trip(*r);
  if (auto r = fuzz::check_reader(text, read_send_request, fuzz::compact)) fuzz::check_round_trip(*r);
  if (auto r = fuzz::check_reader(text, read_upload_check_request, fuzz::compact)) fuzz::check_round_trip(*r);
  return 0;
}
