#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.hpp"

namespace corvane {

// The screenshot hotkey of a configuration that names none.
std::string default_screenshot_hotkey();

// The stored configuration, the whole of config.json.
struct Config {
  std::string self_id;
  std::string nickname;
  std::optional<std::string> download_dir;  // absent: the default receive folder
  bool context_menu = true;
  std::string screenshot_hotkey = default_screenshot_hotkey();
  bool screenshot_enabled = true;

  bool operator==(const Config&) const = default;
};

// The settings in force, as get_config gives them to the front end.
struct ConfigView {
  std::string self_id;
  std::string nickname;
  std::string download_dir;
  bool context_menu_enabled = true;
  std::string screenshot_hotkey;
  bool screenshot_enabled = true;

  bool operator==(const ConfigView&) const = default;
};

// Pretty form, the content of config.json.
std::string config_to_pretty_json(const Config& c);
void write_config_pretty(const Config& c, json::PrettyWriter& w);
json::Result<Config> read_config(std::string_view text);

void write_config_view(const ConfigView& v, std::string& out);
std::string config_view_to_json(const ConfigView& v);

}  // namespace corvane

template <>
struct corvane::json::RecordTraits<corvane::Config> {
  using M = corvane::Config;
  static constexpr std::string_view name = "Config";
  // Only screenshotEnabled names the screenshot switch and only contextMenu
  // the Explorer switch; look-alike keys are unknown keys.
  static constexpr auto fields = std::tuple{
      required("selfId", &M::self_id),
      required("nickname", &M::nickname),
      optional("downloadDir", &M::download_dir).trailing(),
      defaulted(
          "contextMenu", &M::context_menu, +[] { return true; }),
      defaulted("screenshotHotkey", &M::screenshot_hotkey, &corvane::default_screenshot_hotkey),
      defaulted(
          "screenshotEnabled", &M::screenshot_enabled, +[] { return true; }),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::ConfigView> {
  using M = corvane::ConfigView;
  static constexpr std::string_view name = "ConfigView";
  static constexpr auto fields = std::tuple{
      required("selfId", &M::self_id),
      required("nickname", &M::nickname),
      required("downloadDir", &M::download_dir),
      required("contextMenuEnabled", &M::context_menu_enabled),
      required("screenshotHotkey", &M::screenshot_hotkey),
      required("screenshotEnabled", &M::screenshot_enabled),
  };
};
