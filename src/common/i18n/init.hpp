#pragma once

#include <filesystem>

#include "common/i18n/result.hpp"
#include "common/i18n/translations.hpp"

namespace corvane::i18n {

// Opens the database; when it is empty seeds it from `<data>/i18n/messages.xlsx`
// (when readable) or the built-in workbook; merges in the built-in keys it
// lacks; runs the one-off text migrations (each only changes a text that
// still equals the old one, so user edits survive and a second run changes
// nothing); adds the missing extra rows; then replaces the translations'
// map with the database's rows. A failing step ends the initialisation with
// its text and leaves what earlier steps wrote.
I18nResult<void> init_translation_db(const std::filesystem::path& data_dir,
                                     Translations& translations = process_translations());

}  // namespace corvane::i18n
