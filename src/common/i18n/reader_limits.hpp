#pragma once

#include <cstddef>
#include <cstdint>

// Limits on workbooks read from disk. A translation workbook is a few hundred
// KiB; these leave ample room for real ones and stop hostile ones early.
namespace corvane::i18n::limits {

// Size of a workbook file on disk; far beyond any real translation workbook.
inline constexpr std::uint64_t kMaxWorkbookFileBytes = 64ull << 20;
// Entries of the zip container; real workbooks carry a dozen or so.
inline constexpr std::uint64_t kMaxZipEntries = 10'000;
// Decompressed size of one XML part, counted while inflating (zip bombs).
inline constexpr std::uint64_t kMaxPartBytes = 32ull << 20;
// Cells with a value kept for one sheet, repeats expanded.
inline constexpr std::uint64_t kMaxSheetCells = 1'000'000;
// Text held by the kept cells of one sheet, shared strings counted per use.
inline constexpr std::uint64_t kMaxSheetTextBytes = 64ull << 20;
// Text of one cell; spreadsheet programs stop at 32,767 characters.
inline constexpr std::uint64_t kMaxCellTextBytes = 1ull << 20;
// Entries of the shared-string table.
inline constexpr std::uint64_t kMaxSharedStrings = 1'000'000;
// The grid of a worksheet, as spreadsheet programs define it.
inline constexpr std::uint64_t kMaxRows = 1'048'576;
inline constexpr std::uint64_t kMaxColumns = 16'384;
// Nesting of spans inside one text paragraph; deeper input is refused
// rather than recursed into.
inline constexpr int kMaxTextNesting = 32;

}  // namespace corvane::i18n::limits
