// trust.json and the pairing request bodies peers send.

#include "fuzz_support.hpp"
#include "records/trust.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const auto text = fuzz::as_text(data, size);
  if (auto list = fuzz::check_reader(text, read_trusted_peer_list, trusted_peer_list_to_pretty_json)) {
    fuzz::check_round_trip(*list);
    // check_reader has only exercised the pretty writer; the compact one must be accepted by the
    // same reader and give an equal list.
    auto compact = read_trusted_peer_list(trusted_peer_list_to_json(*list));
    FUZZ_CHECK(compact.has_value());
    FUZZ_CHECK(*compact == *list);
  }
  // Each reader gets the same whole input, and a refusal with a message only yields an empty
  // result, so the remaining ones still run. An input that fits several shapes is checked against
  // each.
  if (auto r = fuzz::check_reader(text, read_trust_request_payload, trust_request_payload_to_json))
    fuzz::check_round_trip(*r);
  if (auto r = fuzz::check_reader(text, read_trust_respond_payload, trust_respond_payload_to_json))
    fuzz::check_round_trip(*r);
  if (auto r = fuzz::check_reader(text, read_trust_cancel_payload, trust_cancel_payload_to_json))
    fuzz::check_round_trip(*r);
  if (auto r = fuzz::check_reader(text, read_trust_revoke_payload, trust_revoke_payload_to_json))
    fuzz::check_round_trip(*r);
  return 0;
}
