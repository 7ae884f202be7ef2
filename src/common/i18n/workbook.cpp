/*
 * Opens workbooks, gives access to their sheets and supplies the pieces that format readers share.
 * Opening leads from a path or bytes, through the choice of a format, to a reader that the
 * Workbook owns and forwards to. A reader passes its cells to RangeBuilder::add, which enforces
 * the limits as they arrive, and ends with finish, which yields a sorted, sparse range.
 * cell_to_text turns the cells of such a range into strings.
 */
#include "common/i18n/workbook.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <variant>

#include "common/i18n/reader_limits.hpp"
#include "common/i18n/workbook_source.hpp"
#include "common/util/text.hpp"

namespace corvane::i18n {
namespace {

std::string number_text(double v) {
  // The buffer fits any finite double in fixed notation: the largest has 309 integer digits, and
  // the smallest need around 325 decimals.
  std::array<char, 400> buf{};
  // Fixed notation with no precision given is the shortest form that reads
  // back as the same number; integral values come out without a fraction.
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (res.ec != std::errc{}) return {};
  return std::string(buf.data(), res.ptr);
}

// The code unit of an _xHHHH_ escape at s[i], if there is one.
std::optional<char32_t> escape_at(std::string_view s, std::size_t i) {
  // An escape is exactly seven characters. The length test comes first, so an index at or past the
  // end of the text is allowed and gives no escape.
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return std::nullopt;
  unsigned v = 0;
  const auto res = std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
  // from_chars stops quietly at the first character that is not a hex digit, so the end pointer
  // has to show that all four were used: "_x00G1_" is no escape.
  if (res.ec != std::errc{} || res.ptr != s.data() + i + 6) return std::nullopt;
  return static_cast<char32_t>(v);
}

std::optional<WorkbookFormat> format_of(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".xls" || ext == ".xla") return WorkbookFormat::LegacyExcel;
  if (ext == ".xlsx" || ext == ".xlsm" || ext == ".xlam") return WorkbookFormat::OfficeOpenXml;
  if (ext == ".xlsb") return WorkbookFormat::ExcelBinary;
  if (ext == ".ods") return WorkbookFormat::OpenDocument;
  return std::nullopt;
}

using Input = std::variant<std::filesystem::path, std::span<const unsigned char>>;

// Each call opens a new archive from the input, so one input can serve several attempts.
I18nResult<ZipArchive> open_zip(const Input& input) {
  if (const auto* path = std::get_if<std::filesystem::path>(&input)) return ZipArchive::open_file(*path);
  return ZipArchive::open_bytes(std::get<std::span<const unsigned char>>(input));
}

// The two unsupported formats fail before the input is touched; for the others, the archive is
// moved into the reader that is returned.
I18nResult<std::unique_ptr<WorkbookSource>> open_as(const Input& input, WorkbookFormat format) {
  switch (format) {
    case WorkbookFormat::LegacyExcel:
      return failure("legacy Excel 97-2003 workbooks (.xls) cannot be read; save the workbook as .xlsx");
    case WorkbookFormat::ExcelBinary:
      return failure("Excel binary workbooks (.xlsb) cannot be read; save the workbook as .xlsx");
    case WorkbookFormat::OfficeOpenXml:
    case WorkbookFormat::OpenDocument: {
      auto zip = open_zip(input);
      if (!zip) return std::unexpected(std::move(zip.error()));
      return format == WorkbookFormat::OfficeOpenXml ? open_office_open_xml(std::move(*zip))
                                                     : open_open_document(std::move(*zip));
    }
  }
  return failure("unknown workbook format");
}

// The first format that opens wins, and the errors of the single attempts are dropped for one
// general message. As two formats fail by design, this amounts to Office Open XML and then
// OpenDocument.
I18nResult<std::unique_ptr<WorkbookSource>> open_any(const Input& input) {
  for (WorkbookFormat f : {WorkbookFormat::LegacyExcel, WorkbookFormat::OfficeOpenXml, WorkbookFormat::ExcelBinary,
                           WorkbookFormat::OpenDocument}) {
    auto source = open_as(input, f);
    if (source) return source;
  }
  return failure("Cannot detect file format");
}

}  // namespace

std::string cell_to_text(const Cell& cell) {
  switch (cell.type) {
    case Cell::Type::Int:
      return std::to_string(cell.integer);
    case Cell::Type::Float:
    case Cell::Type::DateTime:
      return number_text(cell.number);
    case Cell::Type::String:
      return cell.text;
    case Cell::Type::Bool:
      return cell.boolean ? "true" : "false";
    case Cell::Type::Empty:
    case Cell::Type::DateTimeIso:
    case Cell::Type::DurationIso:
    case Cell::Type::Error:
      return {};
  }
  return {};
}

// The binary search relies on the ascending, duplicate-free columns that RangeBuilder::finish
// produces. The pointer refers into this row and is valid only while its cells are unchanged.
const Cell* SheetRange::Row::at(std::uint32_t column) const {
  const auto it = std::lower_bound(cells.begin(), cells.end(), column,
                                   [](const auto& entry, std::uint32_t c) { return entry.first < c; });
  return it != cells.end() && it->first == column ? &it->second : nullptr;
}

I18nResult<void> RangeBuilder::add(std::uint64_t row, std::uint64_t column, Cell cell) {
  // Dropped before any limit is tested, so a valueless cell far outside the grid is no error.
  if (cell.type == Cell::Type::Empty) return {};
  // Tested while the positions are still 64 bits wide, ahead of the narrowing casts below.
  if (row >= limits::kMaxRows || column >= limits::kMaxColumns)
    return failure(part_ + ": a cell lies beyond row " + std::to_string(limits::kMaxRows) + " or column " +
                   std::to_string(limits::kMaxColumns));
  // Repeated positions count separately here and in the text total, since they are merged only in
  // finish().
  if (entries_.size() >= limits::kMaxSheetCells)
    return failure(part_ + ": the sheet holds more than " + std::to_string(limits::kMaxSheetCells) + " cells");
  if (cell.text.size() > limits::kMaxCellTextBytes)
    return failure(part_ + ": a cell holds more than " + std::to_string(limits::kMaxCellTextBytes) + " bytes of text");
  text_bytes_ += cell.text.size();
  if (text_bytes_ > limits::kMaxSheetTextBytes)
    return failure(part_ + ": the sheet holds more than " + std::to_string(limits::kMaxSheetTextBytes >> 20) +
                   " MiB of text");
  if (!util::is_valid_utf8(cell.text)) return failure(part_ + ": a cell holds text that is not valid UTF-8");
  entries_.push_back(Entry{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column), std::move(cell)});
  return {};
}

// Callable only on an rvalue, because it moves the cells out of the builder. Cells added at (2,3),
// (4,1) and again (2,3) have first row 2 and first column 1. The result has row 0 with the newer
// cell at column 2, and row 2 with a cell at column 0.
SheetRange RangeBuilder::finish() && {
  SheetRange range;
  if (entries_.empty()) return range;
  // A later cell at the same position replaces an earlier one.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.row != b.row ? a.row < b.row : a.column < b.column; });
  std::uint32_t first_row = entries_.front().row;
  std::uint32_t first_column = entries_.front().column;
  // Sorting by row puts the smallest row in front, but the smallest column can be in any row, so
  // every entry is looked at.
  for (const Entry& e : entries_) first_column = std::min(first_column, e.column);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // The stable sort leaves equal positions next to each other in the order they were added;
    // skipping all but the last of such a run keeps the newest.
    if (i + 1 < entries_.size() && entries_[i + 1].row == entries_[i].row &&
        entries_[i + 1].column == entries_[i].column)
      continue;
    Entry& e = entries_[i];
    const std::uint32_t row = e.row - first_row;
    // A row is opened when the first cell with its index turns up, so unused rows show only as
    // gaps in the indexes.
    if (range.rows.empty() || range.rows.back().index != row) range.rows.push_back(SheetRange::Row{row, {}});
    range.rows.back().cells.emplace_back(e.column - first_column, std::move(e.cell));
  }
  entries_.clear();
  return range;
}

std::string unescape_ooxml(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  // Decoded characters are not scanned again: "_x005F_x0041_" gives the literal text "_x0041_",
  // which is how protect_ooxml_escapes gets its input back.
  while (i < s.size()) {
    const auto unit = escape_at(s, i);
    if (!unit) {
      out += s[i++];
      continue;
    }
    char32_t c = *unit;
    std::size_t used = 7;
    // A character above U+FFFF is written as two escapes, a high and a low surrogate.
    // "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 and uses up 14 characters.
    if (c >= 0xD800 && c <= 0xDBFF) {
      const auto low = escape_at(s, i + 7);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) {
        out += s[i++];  // a lone surrogate stays as written
        continue;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
      used = 14;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      // A low surrogate with no high one before it has no valid UTF-8 form, so its escape is
      // copied as plain characters.
      out += s[i++];
      continue;
    }
    util::append_utf8(out, c);
    i += used;
  }
  return out;
}

// The special members are defined here because the header only forward-declares WorkbookSource,
// and destroying the unique_ptr needs the complete type. A moved-from Workbook has no source, so
// it may only be assigned to or destroyed.
Workbook::Workbook(std::unique_ptr<WorkbookSource> source) : source_(std::move(source)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

const std::vector<std::string>& Workbook::sheet_names() const { return source_->sheet_names(); }

I18nResult<SheetRange> Workbook::range(std::size_t sheet_index) const {
  // The readers may index their per-sheet lists directly because the bound is checked here.
  if (sheet_index >= source_->sheet_names().size()) return failure("no sheet number " + std::to_string(sheet_index));
  return source_->range(sheet_index);
}

I18nResult<Workbook> Workbook::open_file(const std::filesystem::path& path) {
  const Input input = path;
  const auto format = format_of(path);
  // A known extension is final: if that format fails to open, no other is tried and its error is
  // returned. Only an unknown extension leads to trying them in turn.
  auto source = format ? open_as(input, *format) : open_any(input);
  if (!source) return std::unexpected(std::move(source.error()));
  return Workbook(std::move(*source));
}

I18nResult<Workbook> Workbook::open_bytes(std::span<const unsigned char> bytes) {
  auto source = open_any(Input{bytes});
  if (!source) return std::unexpected(std::move(source.error()));
  return Workbook(std::move(*source));
}

}  // namespace corvane::i18n
