// The update manifest fetched from the update server, and the offer the front
// end hands back to install.

#include "fuzz_support.hpp"
#include "records/update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const auto text = fuzz::as_text(data, size);
  if (auto m = fuzz::check_reader(text, read_pc_update_manifest, fuzz::compact)) fuzz::check_round_trip(*m);
  const auto info = [](std::string_view v) { return read_pc_update_info(v); };
  if (auto r = fuzz::check_reader(text, info, pc_update_info_to_json)) {
    fuzz::check_round_trip(*r);
    FUZZ_CHECK(update_check_result_to_json(*r) == pc_update_info_to_json(*r));
  }
  return 0;
}
