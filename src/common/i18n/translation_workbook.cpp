/*
 * Turns a translation workbook into I18nRow values. The file entry point opens the workbook, picks
 * a sheet by name or falls back to the first one, and hands that sheet's used range to the row
 * conversion. The conversion maps header names to columns once and then reads each later row
 * through that mapping. The workbook is open only for the length of the call, since the returned
 * rows own their strings.
 */
#include "common/i18n/translation_workbook.hpp"

#include <array>
#include <optional>

#include "common/i18n/text.hpp"
#include "common/util/text.hpp"

namespace corvane::i18n {
namespace {

// A cell that the sparse row does not list reads as an empty string, so short rows need no special
// case.
std::string text_at(const SheetRange::Row& row, std::uint32_t column) {
  const Cell* cell = row.at(column);
  return cell ? cell_to_text(*cell) : std::string();
}

}  // namespace

std::vector<I18nRow> sheet_rows_to_translation_rows(const SheetRange& range) {
  std::vector<I18nRow> out;
  if (range.empty()) return out;
  const SheetRange::Row& header = range.rows.front();
  constexpr std::array<std::string_view, 4> names{"key", "zh", "en", "module"};
  std::array<std::optional<std::uint32_t>, 4> found{};
  for (const auto& [column, cell] : header.cells) {
    const std::string text = cell_to_text(cell);
    const std::string_view name = util::trim_white_space(text);
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The leftmost match wins, because header cells ascend by column and a found name is not
      // looked up again.
      if (!found[i] && equals_ignore_ascii_case(name, names[i])) found[i] = column;
    }
  }
  // Each column falls back on its own. Positions count from the used range: if it starts at sheet
  // column B, position 0 is B.
  const std::uint32_t key_col = found[0].value_or(0);
  const std::uint32_t zh_col = found[1].value_or(1);
  const std::uint32_t en_col = found[2].value_or(2);
  const std::uint32_t module_col = found[3].value_or(3);
  // The header is the range's first row whatever it holds; rows[0] is always
  // that row, since a used range starts at a used cell.
  for (std::size_t i = 1; i < range.rows.size(); ++i) {
    const SheetRange::Row& row = range.rows[i];
    const std::string key_text = text_at(row, key_col);
    std::string zh = text_at(row, zh_col);
    // A view into key_text, which must stay unchanged until the row is built. Only the key is
    // stored trimmed; the other texts keep their spaces.
    const std::string_view key = util::trim_white_space(key_text);
    if (key.empty() && util::is_blank(zh)) continue;
    out.push_back(I18nRow{std::string(key), std::move(zh), text_at(row, en_col), text_at(row, module_col)});
  }
  return out;
}

I18nResult<std::vector<I18nRow>> read_translation_workbook(const std::filesystem::path& path) {
  auto workbook = Workbook::open_file(path);
  if (!workbook) return failure("无法读取 Excel 文件：" + workbook.error());
  const auto& names = workbook->sheet_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != "messages") continue;
    if (auto range = workbook->range(i)) return sheet_rows_to_translation_rows(*range);
    break;  // unreadable: fall back to the first sheet like a missing one
  }
  if (names.empty()) return failure("Excel 文件没有工作表");
  auto range = workbook->range(0);
  if (!range) return failure("无法读取 Excel 工作表：" + range.error());
  return sheet_rows_to_translation_rows(*range);
}

}  // namespace corvane::i18n
