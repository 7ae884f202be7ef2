#pragma once

// The pieces the format readers share; not part of the library's interface.

#include <memory>
#include <string>
#include <vector>

#include "common/i18n/workbook.hpp"
#include "common/i18n/zip_archive.hpp"

namespace corvane::i18n {

class WorkbookSource {
 public:
  virtual ~WorkbookSource() = default;
  const std::vector<std::string>& sheet_names() const { return names_; }
  virtual I18nResult<SheetRange> range(std::size_t index) const = 0;

 protected:
  std::vector<std::string> names_;
};

I18nResult<std::unique_ptr<WorkbookSource>> open_office_open_xml(ZipArchive zip);
I18nResult<std::unique_ptr<WorkbookSource>> open_open_document(ZipArchive zip);

// Collects the cells of one sheet within the grid and the limits, then
// turns them into its used range.
class RangeBuilder {
 public:
  explicit RangeBuilder(std::string part) : part_(std::move(part)) {}
  // Zero-based position. Empty cells are not kept.
  I18nResult<void> add(std::uint64_t row, std::uint64_t column, Cell cell);
  SheetRange finish() &&;

 private:
  struct Entry {
    std::uint32_t row;
    std::uint32_t column;
    Cell cell;
  };
  std::string part_;
  std::vector<Entry> entries_;
  std::uint64_t text_bytes_ = 0;
};

// Undoes the _xHHHH_ escapes that Office Open XML uses for characters XML
// cannot carry.
std::string unescape_ooxml(std::string_view s);

}  // namespace corvane::i18n
