#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/i18n/i18n_row.hpp"
#include "common/i18n/result.hpp"

namespace corvane::i18n {

// The built-in translations the program carries: a workbook (xlsx bytes,
// sheet "messages") and a fixed table of extra rows.
class BuiltinTranslations {
 public:
  // Both spans must outlive this object.
  BuiltinTranslations(std::span<const unsigned char> workbook, std::span<const SeedRow> extra_rows)
      : workbook_(workbook), extra_(extra_rows) {}
  BuiltinTranslations(const BuiltinTranslations&) = delete;
  BuiltinTranslations& operator=(const BuiltinTranslations&) = delete;

  std::span<const unsigned char> workbook() const { return workbook_; }
  std::span<const SeedRow> extra_rows() const { return extra_; }

  // The workbook's rows, read with the program's workbook reader. The bytes
  // never change, so they are read once and the outcome kept.
  I18nResult<std::vector<I18nRow>> template_rows() const;

 private:
  std::span<const unsigned char> workbook_;
  std::span<const SeedRow> extra_;
  mutable std::once_flag once_;
  mutable std::optional<I18nResult<std::vector<I18nRow>>> rows_;
};

// The ones built into this program from seed/workbook.tsv and seed/extra.tsv.
const BuiltinTranslations& embedded_translations();
std::span<const unsigned char> embedded_workbook_bytes();  // generated
std::span<const SeedRow> embedded_extra_rows();            // generated

// Reads a built-in workbook: every format in turn, sheet "messages" required.
I18nResult<std::vector<I18nRow>> read_builtin_translation_template(
    const BuiltinTranslations& builtin = embedded_translations());

}  // namespace corvane::i18n
