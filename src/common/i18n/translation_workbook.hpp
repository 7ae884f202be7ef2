#pragma once

#include <filesystem>
#include <vector>

#include "common/i18n/i18n_row.hpp"
#include "common/i18n/result.hpp"
#include "common/i18n/workbook.hpp"

namespace corvane::i18n {

// Rows of a sheet: the range's first row is the header (never data); the
// columns named key, zh, en and module in it (trimmed, ASCII case ignored)
// are used, else positions 0 to 3. A row is kept when its trimmed key or
// its trimmed zh text is non-empty, so rows with a blank key can come back;
// every consumer skips those.
std::vector<I18nRow> sheet_rows_to_translation_rows(const SheetRange& range);

// The rows of the sheet "messages" of a workbook file, else of its first sheet.
I18nResult<std::vector<I18nRow>> read_translation_workbook(const std::filesystem::path& path);

}  // namespace corvane::i18n
