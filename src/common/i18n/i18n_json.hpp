#pragma once

// JSON forms of the translation editor's records. I18nRow is read from an
// object (module may be left out) or an array of three or four strings.

#include <cstdint>
#include <vector>

#include "common/i18n/i18n_row.hpp"
#include "common/json/record.hpp"

namespace corvane::i18n {

struct I18nRows {
  std::vector<I18nRow> rows;
};

struct I18nImportResult {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t total = 0;
  bool operator==(const I18nImportResult&) const = default;
};

}  // namespace corvane::i18n

template <>
struct corvane::json::RecordTraits<corvane::i18n::I18nRow> {
  using M = corvane::i18n::I18nRow;
  static constexpr std::string_view name = "I18nRow";
  static constexpr auto fields = std::tuple{
      required("key", &M::key),
      required("zh", &M::zh),
      required("en", &M::en),
      defaulted("module", &M::module),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::i18n::I18nRows> {
  using M = corvane::i18n::I18nRows;
  static constexpr std::string_view name = "I18nRows";
  static constexpr auto fields = std::tuple{required("rows", &M::rows)};
};

template <>
struct corvane::json::RecordTraits<corvane::i18n::I18nImportResult> {
  using M = corvane::i18n::I18nImportResult;
  static constexpr std::string_view name = "I18nImportResult";
  static constexpr auto fields = std::tuple{
      required("added", &M::added),
      required("updated", &M::updated),
      required("total", &M::total),
  };
};
