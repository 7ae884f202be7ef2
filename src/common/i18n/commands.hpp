#pragma once

// Bodies of the translation editor's commands. Each does its whole work in
// the call and answers with its JSON result text or an error text that the
// front end shows unchanged.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/i18n/i18n_json.hpp"
#include "common/i18n/translations.hpp"

namespace corvane::i18n {

using CommandOutcome = std::expected<std::string, std::string>;

// What the commands need of the desktop shell; an empty hook is skipped,
// and each hook reports nothing (failures are the shell's to ignore).
struct I18nShellHooks {
  // Rebuilds the tray menu and tooltip in the current language.
  std::function<void()> refresh_tray_texts;
  // Rewrites the file manager's share entries in the current language.
  std::function<void()> refresh_share_context_menu;
  // Sets the title of the window "main" when it exists.
  std::function<void(const std::string& title)> set_main_window_title;
  // Opens the file manager on the folder of `path` with the file selected.
  std::function<void(const std::string& path)> reveal_in_explorer;
};

// Initialises the database, then answers {"rows":[...]} sorted by module,
// then key, each by its Unicode lower-case form.
CommandOutcome i18n_load(const std::filesystem::path& data_dir, Translations& translations = process_translations());

// Stores one row under its trimmed key; answers null.
CommandOutcome i18n_upsert_row(const std::filesystem::path& data_dir, I18nRow row,
                               Translations& translations = process_translations());

// Deletes the row of exactly this key (a missing one is no error); answers null.
CommandOutcome i18n_delete_row(const std::filesystem::path& data_dir, std::string_view key,
                               Translations& translations = process_translations());

// Imports every row of a workbook in one transaction, all or nothing;
// answers {"added":n,"updated":n,"total":n}.
CommandOutcome i18n_import(const std::filesystem::path& data_dir, const std::filesystem::path& path,
                           Translations& translations = process_translations());

// Writes every row to the workbook `path` through a temporary file beside
// it, so the target is either the old file or the complete new one.
CommandOutcome i18n_export(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// Initialises the database, then reveals messages.db; answers null.
CommandOutcome i18n_open_dir(const std::filesystem::path& data_dir, const I18nShellHooks& shell,
                             Translations& translations = process_translations());

// English when `lang` starts with "en", else Chinese; then the tray, the
// share menu and the main window's title follow. Never fails.
CommandOutcome i18n_set_lang(std::string_view lang, const I18nShellHooks& shell,
                             Translations& translations = process_translations());

// The temporary file of an export to `target`.
std::filesystem::path export_temp_path(const std::filesystem::path& target);

}  // namespace corvane::i18n
