#pragma once

// config.json in the data folder: read once at start-up, written again after
// every change of a setting. The settings in force live in the application
// state; the file mirrors them after each save.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "records/config.hpp"

namespace corvane {

inline constexpr std::string_view kConfigFileName = "config.json";

// The configuration of a device without a usable file: a new device id, no
// nickname, the default receive folder, both switches on, hotkey "F3".
Config default_config();

// Reads data_dir/config.json. A missing file gives the defaults; a file that
// cannot be read or parsed, or has an empty selfId, is set aside as
// "config.json.corrupt-<unix ms>" first, so that the device id and nickname in
// it survive the next save. Never writes config.json.
Config load_config(const std::filesystem::path& data_dir);

// The values a save writes, as the application state holds them.
struct ConfigSettings {
  std::string self_id;
  std::string nickname;
  std::filesystem::path receive_dir;
  bool context_menu_enabled = true;
  std::string screenshot_hotkey;
  bool screenshot_enabled = true;
};

// The record a save writes: downloadDir is always the receive folder's text,
// and every text is well-formed UTF-8 so the file always reads back.
Config config_for_save(const ConfigSettings& settings);

// The one save path of config.json; one save at a time.
class ConfigStore {
 public:
  explicit ConfigStore(std::filesystem::path data_dir);

  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // `current` is asked for the settings while the save lock is held, so of
  // two saves racing the file ends with the later look at the state. True
  // when config.json holds them; callers may ignore a failure (the state
  // stays authoritative until the next save).
  bool save_config(const std::function<ConfigSettings()>& current);
  bool save_config(const ConfigSettings& settings);

  const std::filesystem::path& file_path() const { return file_path_; }

 private:
  std::filesystem::path file_path_;
  std::mutex save_mutex_;
};

}  // namespace corvane
