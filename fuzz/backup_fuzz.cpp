// The manifest of a backup archive, which may come from another machine, and
// the export options and preferences the front end passes.

#include "fuzz_support.hpp"
#include "records/backup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const auto text = fuzz::as_text(data, size);
  if (auto m = fuzz::check_reader(text, read_manifest, manifest_to_json)) fuzz::check_round_trip(*m);
  if (auto r = fuzz::check_reader(text, read_device_info, fuzz::compact)) fuzz::check_round_trip(*r);
  if (auto r = fuzz::check_reader(text, read_encryption_info, fuzz::compact)) fuzz::check_round_trip(*r);
  if (auto r = fuzz::check_reader(text, read_stats, fuzz::compact)) fuzz::check_round_trip(*r);
  if (auto r = fuzz::check_reader(text, read_entry, fuzz::compact)) fuzz::check_round_trip(*r);
  const auto options = [](std::string_view v) { return read_export_options(v); };
  if (auto r = fuzz::check_reader(text, options, fuzz::compact)) fuzz::check_round_trip(*r);
  const auto preferences = [](std::string_view v) { return read_preference_map(v); };
  if (auto r = fuzz::check_reader(text, preferences, preference_map_to_json)) fuzz::check_round_trip(*r);
  return 0;
}
