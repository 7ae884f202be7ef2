/*
 * Holds the checks and the save behind the settings commands. Input is validated or resolved
 * first, and refusals come back as translated text with the settings unchanged. Changing a setting
 * and saving it are separate steps: apply_receive_folder does not write the configuration, so its
 * caller has to call save_config.
 */
#include "commands/app/app_settings.hpp"

#include <filesystem>
#include <system_error>

#include "common/i18n/translations.hpp"
#include "common/util/file_names.hpp"
#include "common/util/text.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

namespace fs = std::filesystem;

std::expected<std::string, std::string> checked_nickname(std::string_view raw) {
  const std::string text = util::lossy_utf8(raw);
  const std::string trimmed(util::trim_white_space(text));
  if (trimmed.empty()) return std::unexpected(i18n::translate("backend.commands.nicknameRequired"));
  std::size_t chars = 0;
  // Counts after trimming, so blanks around a name do not use up the limit: 16 characters with a
  // space on either side pass, 17 without spaces do not.
  util::for_each_char(trimmed, [&chars](char32_t, std::string_view, bool) { ++chars; });
  if (chars > kMaxNicknameChars) return std::unexpected(i18n::translate("backend.commands.nicknameTooLong"));
  return trimmed;
}

void save_config(AppState& state) {
  (void)state.config_store.save_config([&state] {
    // A setting missing from this list would be saved with its default value instead of the one in
    // force.
    return ConfigSettings{.self_id = state.self_id,
                          .nickname = state.settings.nickname(),
                          .receive_dir = state.settings.receive_dir(),
                          .context_menu_enabled = state.settings.context_menu_enabled(),
                          .screenshot_hotkey = state.settings.screenshot_hotkey(),
                          .screenshot_enabled = state.settings.screenshot_enabled()};
  });
}

std::expected<void, std::string> apply_receive_folder(Settings& settings, std::string_view folder) {
  const fs::path path(std::string{folder});
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (fs::exists(status) && !fs::is_directory(status)) {
    return std::unexpected(i18n::translate("backend.commands.notFolder"));
  }
  // Also makes missing parents and accepts a folder that exists. It sets ec afresh, so a "not
  // found" left by the status call above does not count as a failure.
  fs::create_directories(path, ec);
  if (ec) {
    const std::string err = ec.message();
    return std::unexpected(i18n::translate_with_params("backend.commands.createFolderFailed", {{"err", err}}));
  }
  fs::path resolved = fs::canonical(path, ec);
  // A failed canonical returns an empty path, so the path as given is put back.
  if (ec) resolved = path;
  resolved = util::strip_verbatim_prefix(resolved);
  settings.set_receive_dir(std::move(resolved));
  return {};
}

}  // namespace corvane
