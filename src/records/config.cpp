/*
 * Turns the stored configuration and the view of the settings in force into JSON, and reads the
 * former back, by the header's field tables.
 */
#include "records/config.hpp"

namespace corvane {

// Used both as Config's member initializer and as the field table's fallback for screenshotHotkey,
// so the two cannot differ.
std::string default_screenshot_hotkey() { return "F3"; }

std::string config_to_pretty_json(const Config& c) {
  std::string out;
  out.reserve(128);
  json::PrettyWriter w{out, 0};
  json::write_pretty(w, c);
  return out;
}

void write_config_pretty(const Config& c, json::PrettyWriter& w) { json::write_pretty(w, c); }

json::Result<Config> read_config(std::string_view text) { return json::read<Config>(text); }

void write_config_view(const ConfigView& v, std::string& out) { json::write(out, v); }

std::string config_view_to_json(const ConfigView& v) { return json::to_json(v, 160); }

}  // namespace corvane
