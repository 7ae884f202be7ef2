/*
 * Prepares the data folder and builds the one AppState from what is stored there. setup_app first
 * settles the files on disk, then loads key, configuration and stores, and last starts the desktop
 * features and event listeners. An unusable data or receive folder ends the start with an error,
 * while a failed signing key or translation database is only logged. choose_receive_dir decides
 * the receive folder that both the state and the in-memory configuration carry.
 */
#include "app/setup/setup.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>

#include "app/setup/share_args.hpp"
#include "app/setup/store_install.hpp"
#include "commands/app/reset.hpp"
#include "common/crypto/signing_key.hpp"
#include "common/i18n/init.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/atomic_file.hpp"
#include "common/util/file_names.hpp"
#include "common/util/files.hpp"
#include "common/util/text.hpp"
#include "core/app/app_handle.hpp"
#include "core/backup/import.hpp"
#include "core/config/config_store.hpp"
#include "core/events/forwarding.hpp"
#include "core/notes/notes_store.hpp"
#include "core/remote_access/local_files.hpp"
#include "core/state/app_state.hpp"
#include "core/trust/trust_store.hpp"
#include "core/update/publish.hpp"
#include "net/client/request_signer.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The data folder holds the trust list, the history and the UI's address
// with its token: only this user may enter it or read its files, also when
// an older build left them open.
std::error_code make_data_folder(const fs::path& path) {
  // The folder itself comes first, which shuts other users out before its contents are gone
  // through.
  if (auto ec = util::make_private_folder(path)) return ec;
  util::make_private_tree(path);
  return {};
}

}  // namespace

std::expected<fs::path, std::string> choose_receive_dir(const std::optional<std::string>& configured,
                                                        const fs::path& default_dir) {
  if (configured) {
    const std::string text(util::trim_white_space(util::lossy_utf8(*configured)));
    if (!text.empty()) {
      fs::path chosen(text);
      std::error_code ec = util::make_folder(chosen);
      if (!ec) return chosen;
      std::cerr << "配置的接收目录不可用 " << text << "：" << ec.message() << '\n';
    }
  }
  // Reached with no configured folder, a blank one, or one that could not be made. Only a failure
  // here is returned, because no further choice is left.
  if (std::error_code ec = util::make_folder(default_dir))
    return std::unexpected(util::path_text(default_dir) + ": " + ec.message());
  return default_dir;
}

std::expected<std::shared_ptr<AppState>, std::string> setup_app(AppHandle& app, const SetupOptions& options) {
  auto desktop = options.desktop ? options.desktop : std::make_shared<platform::InertDesktopIntegration>();

  auto data_dir = options.data_dir ? options.data_dir : resolve_data_dir(options.env);
  if (!data_dir) return std::unexpected(i18n::translate("backend.app.dataDirMissing"));
  if (std::error_code ec = make_data_folder(*data_dir))
    return std::unexpected(util::path_text(*data_dir) + ": " + ec.message());
  // Both must run before the key, configuration and stores are loaded; later they would change
  // files whose old contents were already in memory.
  backup::finish_pending_import(*data_dir);
  finish_pending_reset(*data_dir);
  // Only this instance writes here now: temporary files of a crashed run go.
  for (const char* folder : {"", "uploads", "long-text"}) util::remove_atomic_write_leftovers(*data_dir / folder);
  // The device's identity is made on its first start and kept from then on.
  auto key = crypto::SigningKey::load_or_create(*data_dir / crypto::kSigningKeyFileName);
  // The start goes on without a key; the block that sets state->signing_key and installs the
  // request signer is then skipped.
  if (!key) std::cerr << "[corvane] 设备密钥不可用：" << key.error() << '\n';

  if (auto db = i18n::init_translation_db(*data_dir); !db) std::cerr << "初始化翻译数据库失败：" << db.error() << '\n';

  Config config = load_config(*data_dir);
  // The chosen folder replaces config.download_dir before new_app_state gets the configuration, so
  // the two cannot name different folders.
  auto receive_dir = choose_receive_dir(config.download_dir, default_receive_dir(options.env, *data_dir));
  if (!receive_dir) return std::unexpected(receive_dir.error());
  // In memory only: config.json follows at the next save of a setting.
  config.download_dir = util::path_text(util::strip_verbatim_prefix(*receive_dir));

  auto history = load_history_store(*data_dir / "history.json", options.history);
  auto notes = load_notes_store(*data_dir / kNotesFileName);
  auto trust = load_trust_store(*data_dir / "trust.json");
  auto state = new_app_state(config, *data_dir, *receive_dir, std::move(history), std::move(notes), std::move(trust),
                             app.runtime());
  if (key) {
    // Shared ownership lets the state and the request signer use the same key object. This has to
    // follow new_app_state, since the signer also needs state->self_id.
    state->signing_key = std::make_shared<const crypto::SigningKey>(std::move(*key));
    net::install_request_signer(app.runtime(), state->self_id, state->signing_key);
  }

  if (!options.store_install) {
    if (state->settings.context_menu_enabled()) desktop->refresh_share_context_menu(state->peers.values());
    // Needs the finished state, because the share waits in its settings. Paths that fail the
    // checks are dropped, and a share with none left is ignored.
    if (auto share = parse_share_args(options.args, options.cwd))
      emit_context_share_pick(*state, app.events(), std::move(*share));
  }
  update::publish_update_beside_exe(*data_dir, running_executable(), std::cerr);
  desktop->create_tray_icon(app);
  register_event_kind_listeners(app.events());
  // This is the clock that last_write_time reports in, so the time passed can be compared directly
  // with file timestamps.
  remote_access::clean_drag_temp_folders(*data_dir, std::filesystem::file_time_type::clock::now());
  desktop->create_screenshot_overlay_later(app);
  desktop->start_screenshot_hotkey(app, *data_dir, config.screenshot_hotkey, config.screenshot_enabled);
  return state;
}

}  // namespace corvane
