/*
 * Turns config.json into a Config at start and writes the settings in force back to it.
 * load_config gives a usable record whatever it finds, falling back to default_config once it has
 * tried to move a damaged file away. Saving goes the other way: ConfigStore asks for the settings,
 * config_for_save makes them valid text, and the file is replaced whole.
 */
#include "core/config/config_store.hpp"

#include "common/util/atomic_file.hpp"
#include "common/util/files.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "common/util/uuid.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStartsWithDefaults = "以默认配置和新的设备标识启动";

}  // namespace

Config default_config() {
  Config c;
  // Each call draws a new id, so two calls describe two different devices.
  c.self_id = util::new_uuid_v4();
  c.nickname.clear();
  c.download_dir.reset();
  c.context_menu = true;
  c.screenshot_hotkey = default_screenshot_hotkey();
  c.screenshot_enabled = true;
  return c;
}

Config load_config(const fs::path& data_dir) {
  const fs::path path = data_dir / kConfigFileName;
  auto text = util::read_whole_file(path);
  if (!text) {
    // A missing file is a normal first start and leaves nothing to set aside.
    if (!text.error().missing) util::set_aside_unreadable(path, text.error().message, kStartsWithDefaults);
    return default_config();
  }
  auto config = read_config(*text);
  if (!config) {
    util::set_aside_unreadable(path, config.error().message, kStartsWithDefaults);
    return default_config();
  }
  if (config->self_id.empty()) {
    // The whole record is dropped; keep it for the nickname and switches in it.
    util::set_aside_unreadable(path, "selfId 为空", kStartsWithDefaults);
    return default_config();
  }
  return std::move(*config);
}

Config config_for_save(const ConfigSettings& s) {
  Config c;
  c.self_id = util::lossy_utf8(s.self_id);
  c.nickname = util::lossy_utf8(s.nickname);
  // A folder name that is not UTF-8 must not make the whole file unreadable.
  c.download_dir = util::lossy_utf8(s.receive_dir.native());
  c.context_menu = s.context_menu_enabled;
  c.screenshot_hotkey = util::lossy_utf8(s.screenshot_hotkey);
  c.screenshot_enabled = s.screenshot_enabled;
  return c;
}

ConfigStore::ConfigStore(fs::path data_dir) : file_path_(std::move(data_dir) / kConfigFileName) {}

bool ConfigStore::save_config(const std::function<ConfigSettings()>& current) {
  // Held while current() runs, so that callback must not save through this store: the mutex is not
  // recursive.
  std::lock_guard lock(save_mutex_);
  const std::string text = config_to_pretty_json(config_for_save(current()));
  return util::write_file_atomic(file_path_, text).has_value();
}

bool ConfigStore::save_config(const ConfigSettings& settings) {
  // These settings were taken by the caller before the lock; savers that may race use the other
  // overload, which looks at the state under it.
  return save_config([&] { return settings; });
}

}  // namespace corvane
