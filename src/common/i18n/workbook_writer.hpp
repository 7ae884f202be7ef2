#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/i18n/i18n_row.hpp"
#include "common/i18n/result.hpp"

namespace corvane::i18n {

// The save-failure text of a translation export: "保存 Excel 文件失败："
// followed by the spreadsheet writer's message.
std::string format_excel_error(std::string_view writer_message);

struct TranslationSheetOptions {
  bool freeze_header = false;    // the built-in workbook freezes it; exports do not
  bool fixed_timestamp = false;  // reproducible document properties for the build
};

// Writes `file` as a workbook with the one sheet "messages": the header
// module, key, zh, en, the columns 14, 36, 44 and 60 characters wide, then
// one row per translation, every cell a text cell. The error texts are
// those of the translation export.
I18nResult<void> write_translation_sheet(const std::filesystem::path& file, const std::vector<I18nRow>& rows,
                                         TranslationSheetOptions options = {});

// Office Open XML decodes "_xHHHH_" inside texts; a text that holds such a
// sequence literally gets its underscore escaped so that it reads back as
// written.
std::string protect_ooxml_escapes(std::string_view s);

}  // namespace corvane::i18n
