// Bodies of the shared-folder access requests peers send.

#include "fuzz_support.hpp"
#include "records/access.hpp"

// Offers the same input to five readers in turn, as nothing in the bytes says which body they
// hold. Each reader is paired with the writer of its own payload type, and only a value that was
// read goes on to the round-trip check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const auto text = fuzz::as_text(data, size);
  if (auto r = fuzz::check_reader(text, read_access_request_payload, access_request_payload_to_json))
    fuzz::check_round_trip(*r);
  if (auto r = fuzz::check_reader(text, read_access_respond_payload, access_respond_payload_to_json))
    fuzz::check_round_trip(*r);
  if (auto r = fuzz::check_reader(text, read_access_revoke_payload, access_revoke_payload_to_json))
    fuzz::check_round_trip(*r);
  if (auto r = fuzz::check_reader(text, read_access_ended_payload, access_ended_payload_to_json))
    fuzz::check_round_trip(*r);
  if (auto r = fuzz::check_reader(text, read_access_download_cancel_payload, access_download_cancel_payload_to_json))
    fuzz::check_round_trip(*r);
  return 0;
}
