#include "commands/app/app_settings.hpp"

#include <filesystem>
#include <mutex>
#include <shared_mutex>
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
  util::for_each_char(trimmed, [&chars](char32_t, std::string_view, bool) { ++chars; });
  if (chars > kMaxNicknameChars) return std::unexpected(i18n::translate("backend.commands.nicknameTooLong"));
  return trimmed;
}

void save_config(AppState& state) {
  (void)state.config_store.save_config([&state] {
    std::string hotkey;
    {
      std::shared_lock lock(state.screenshot_hotkey.mutex);
      hotkey = state.screenshot_hotkey.value;
    }
    return ConfigSettings{.self_id = state.self_id,
                          .nickname = state.current_nickname(),
                          .receive_dir = state.current_receive_dir(),
                          .context_menu_enabled = state.context_menu_enabled.load(),
                          .screenshot_hotkey = std::move(hotkey),
                          .screenshot_enabled = state.screenshot_enabled.load()};
  });
}

std::expected<void, std::string> apply_receive_folder(AppState& state, std::string_view folder) {
  const fs::path path(std::string{folder});
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (fs::exists(status) && !fs::is_directory(status)) {
    return std::unexpected(i18n::translate("backend.commands.notFolder"));
  }
  fs::create_directories(path, ec);
  if (ec) {
    const std::string err = ec.message();
    return std::unexpected(i18n::translate_with_params("backend.commands.createFolderFailed", {{"err", err}}));
  }
  fs::path resolved = fs::canonical(path, ec);
  if (ec) resolved = path;
  resolved = util::strip_verbatim_prefix(resolved);
  std::unique_lock lock(state.receive_dir.mutex);
  state.receive_dir.value = std::move(resolved);
  return {};
}

}  // namespace corvane
