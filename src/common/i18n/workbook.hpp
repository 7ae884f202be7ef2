#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/i18n/result.hpp"

namespace corvane::i18n {

// One cell of a sheet as the workbook stores it.
struct Cell {
  enum class Type : std::uint8_t { Empty, Int, Float, String, Bool, DateTime, DateTimeIso, DurationIso, Error };
  Type type = Type::Empty;
  std::int64_t integer = 0;
  double number = 0;  // Float, and DateTime as its serial day number
  bool boolean = false;
  std::string text;  // String, and the raw text of the ISO and error kinds

  static Cell of_text(std::string s) { return Cell{Type::String, 0, 0, false, std::move(s)}; }
  static Cell of_number(double v) { return Cell{Type::Float, 0, v, false, {}}; }
};

// The cell as text: integers in decimal, numbers (and date-times, as their
// serial day number) in the shortest form that reads back the same, without
// exponent or trailing ".0"; texts as they are; booleans "true"/"false";
// everything else "".
std::string cell_to_text(const Cell& cell);

// The used range of a sheet, from its first used row and column to its last,
// kept sparse: only rows and cells that hold a value are listed, with
// positions counted from the range's first row and column.
struct SheetRange {
  struct Row {
    std::uint32_t index = 0;
    std::vector<std::pair<std::uint32_t, Cell>> cells;  // ascending column
    const Cell* at(std::uint32_t column) const;
  };
  std::vector<Row> rows;  // ascending index; rows[0] is the range's first row
  bool empty() const { return rows.empty(); }
};

enum class WorkbookFormat : std::uint8_t { LegacyExcel, OfficeOpenXml, ExcelBinary, OpenDocument };

class WorkbookSource;

// A workbook opened for reading: Office Open XML (xlsx, xlsm, xlam) or
// OpenDocument (ods). The legacy and binary Excel formats are recognised by
// name but not read.
class Workbook {
 public:
  // The format named by the path's extension (compared exactly), else each
  // format in turn. Errors carry the reader's own message.
  static I18nResult<Workbook> open_file(const std::filesystem::path& path);
  // Every format in turn; the bytes must outlive the workbook.
  static I18nResult<Workbook> open_bytes(std::span<const unsigned char> bytes);

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  // Sheet names in the workbook's order.
  const std::vector<std::string>& sheet_names() const;
  I18nResult<SheetRange> range(std::size_t sheet_index) const;

 private:
  explicit Workbook(std::unique_ptr<WorkbookSource> source);
  std::unique_ptr<WorkbookSource> source_;
};

}  // namespace corvane::i18n
