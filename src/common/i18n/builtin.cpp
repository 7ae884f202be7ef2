/*
 * Reads the rows of a workbook held in memory. The first template_rows call opens the bytes, finds
 * the sheet and keeps the rows or the error; later calls get a copy of that outcome.
 */
#include "common/i18n/builtin.hpp"

#include "common/i18n/translation_workbook.hpp"
#include "common/i18n/workbook.hpp"

namespace corvane::i18n {
namespace {

I18nResult<std::vector<I18nRow>> read_template(std::span<const unsigned char> bytes) {
  auto workbook = Workbook::open_bytes(bytes);
  if (!workbook) return failure("无法读取内置翻译模板：" + workbook.error());
  const auto& names = workbook->sheet_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Names are compared exactly, so "Messages" does not match. The first match decides, even when
    // its range cannot be read.
    if (names[i] != "messages") continue;
    auto range = workbook->range(i);
    if (!range) return failure("内置模板缺少 messages 工作表：" + range.error());
    return sheet_rows_to_translation_rows(*range);
  }
  return failure("内置模板缺少 messages 工作表：the workbook has no sheet named messages");
}

}  // namespace

I18nResult<std::vector<I18nRow>> BuiltinTranslations::template_rows() const {
  // A failed read counts as done too, so it is not tried again.
  std::call_once(once_, [&] { rows_ = read_template(workbook_); });
  return *rows_;
}

const BuiltinTranslations& embedded_translations() {
  static const BuiltinTranslations builtin(embedded_workbook_bytes(), embedded_extra_rows());
  return builtin;
}

I18nResult<std::vector<I18nRow>> read_builtin_translation_template(const BuiltinTranslations& builtin) {
  return builtin.template_rows();
}

}  // namespace corvane::i18n
