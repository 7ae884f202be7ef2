// config.json as found on disk, possibly hand-edited or cut short.

#include "fuzz_support.hpp"
#include "records/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const auto text = fuzz::as_text(data, size);
  if (auto c = fuzz::check_reader(text, read_config, config_to_pretty_json)) fuzz::check_round_trip(*c);
  return 0;
}
