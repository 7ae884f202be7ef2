/*
 * Writes translations to a one-sheet xlsx file through libxlsxwriter. The workbook is created
 * first, then given its header and one row per translation, and the file takes shape when the
 * workbook is closed at the end. Until then a handle owns the workbook, so each early return also
 * cleans up. Translation texts are escaped on the way in, as the counterpart of unescape_ooxml on
 * the reading side.
 */
#include "common/i18n/workbook_writer.hpp"

#include <xlsxwriter.h>

#include <array>
#include <system_error>
#include <utility>

namespace corvane::i18n {
namespace {

// In sheet order: module, key, zh, en. The order must match the header array and the cells written
// for each row.
constexpr std::array<double, 4> kColumnWidths{14, 36, 44, 60};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Closing is the only way to free a workbook, and it writes the file; a
// workbook given up part-way is closed and its file removed again, so only
// a failed save can leave one behind.
struct WorkbookHandle {
  lxw_workbook* wb;
  std::filesystem::path file;
  ~WorkbookHandle() {
    // Null when creation failed or when the final close has taken the workbook over; there is then
    // nothing to close or remove.
    if (!wb) return;
    workbook_close(wb);
    // The error_code overload does not throw on a file system error, which matters in a
    // destructor. The result is ignored, as the caller already returns an earlier error.
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
};

lxw_error write_text(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, std::string_view text) {
  const std::string value = protect_ooxml_escapes(text);
  return worksheet_write_string(ws, row, col, value.c_str(), nullptr);
}

}  // namespace

std::string format_excel_error(std::string_view writer_message) {
  return "保存 Excel 文件失败：" + std::string(writer_message);
}

std::string protect_ooxml_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && is_hex(s[i + 2]) && is_hex(s[i + 3]) &&
        is_hex(s[i + 4]) && is_hex(s[i + 5]) && s[i + 6] == '_') {
      // Together with the underscore appended next, this forms "_x005F_", the escape for an
      // underscore: "_x0041_" becomes "_x005F_x0041_".
      out += "_x005F";
    }
    out += s[i];
  }
  return out;
}

I18nResult<void> write_translation_sheet(const std::filesystem::path& file, const std::vector<I18nRow>& rows,
                                         TranslationSheetOptions options) {
  const std::string name = file.string();
  WorkbookHandle handle{workbook_new(name.c_str()), file};
  if (!handle.wb)
    return failure("无法创建 messages 工作表：" + std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  if (options.fixed_timestamp) {
    lxw_doc_properties props{};
    props.created = 1704067200;  // 2024-01-01, so the built-in bytes do not change from build to build
    workbook_set_properties(handle.wb, &props);
  }
  lxw_worksheet* ws = workbook_add_worksheet(handle.wb, "messages");
  if (!ws)
    return failure("无法创建 messages 工作表：" + std::string(lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)));

  constexpr std::array<const char*, 4> header{"module", "key", "zh", "en"};
  for (lxw_col_t c = 0; c < header.size(); ++c) {
    if (const lxw_error e = worksheet_write_string(ws, 0, c, header[c], nullptr); e != LXW_NO_ERROR)
      return failure("写入翻译表头失败：" + std::string(lxw_strerror(e)));
  }
  for (lxw_col_t c = 0; c < kColumnWidths.size(); ++c) worksheet_set_column(ws, c, c, kColumnWidths[c], nullptr);
  if (options.freeze_header) worksheet_freeze_panes(ws, 1, 0);

  // Row 0 holds the header, so translations start at row 1.
  lxw_row_t r = 1;
  for (const I18nRow& row : rows) {
    for (const auto& [col, text] : std::array<std::pair<lxw_col_t, const std::string*>, 4>{
             {{0, &row.module}, {1, &row.key}, {2, &row.zh}, {3, &row.en}}}) {
      if (const lxw_error e = write_text(ws, r, col, *text); e != LXW_NO_ERROR)
        return failure("写入翻译内容失败：" + std::string(lxw_strerror(e)));
    }
    ++r;
  }

  // Taken from the handle before closing, because workbook_close frees the workbook even when it
  // fails. Otherwise the destructor would close it a second time and delete the saved file.
  lxw_workbook* wb = std::exchange(handle.wb, nullptr);
  if (const lxw_error e = workbook_close(wb); e != LXW_NO_ERROR) return failure(format_excel_error(lxw_strerror(e)));
  return {};
}

}  // namespace corvane::i18n
