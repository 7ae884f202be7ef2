#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/i18n/builtin.hpp"
#include "common/i18n/i18n_row.hpp"

namespace corvane::i18n {

// A named parameter of a text: the name without braces and its value.
using TranslationParam = std::pair<std::string_view, std::string_view>;

// The texts the core looks up: a map from key to row that is only ever
// replaced whole, and the current language. Lookups may come from any
// thread and never touch the database.
class Translations {
 public:
  explicit Translations(const BuiltinTranslations& builtin = embedded_translations()) : builtin_(builtin) {}
  Translations(const Translations&) = delete;
  Translations& operator=(const Translations&) = delete;

  const BuiltinTranslations& builtin() const { return builtin_; }

  // The new map is built before the lock is taken; rows with a blank key are
  // dropped, and a later row replaces an earlier one of the same key.
  void replace(std::vector<I18nRow> rows);
  // Fills an empty map from the built-in workbook; a failure is ignored.
  void ensure_loaded();

  // The key's text: English selected, `en` unless blank (then `zh`);
  // Chinese selected, `zh` as stored. An unknown key gives the key itself.
  std::string translate(std::string_view key);
  // translate, then each pair in order replaces every "{name}" in the text
  // the earlier pairs left.
  std::string translate_with_params(std::string_view key, std::span<const TranslationParam> params);
  std::string translate_with_params(std::string_view key, std::initializer_list<TranslationParam> params) {
    return translate_with_params(key, std::span<const TranslationParam>(params.begin(), params.size()));
  }

  // A copy of every row, in no particular order.
  std::vector<I18nRow> rows() const;

  // Selects English (true) or Chinese; returns the earlier choice.
  bool set_english(bool english) { return english_.exchange(english); }
  bool english() const { return english_.load(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, I18nRow, Hash, std::equal_to<>>;

  const BuiltinTranslations& builtin_;
  mutable std::shared_mutex mutex_;
  std::unique_ptr<const Map> map_ = std::make_unique<const Map>();
  std::atomic<bool> english_{false};
};

// The process's translations over the built-in set, used by the lookups
// below. Process-wide because every error text anywhere in the core comes
// from a lookup that is given only a key.
Translations& process_translations();

std::string translate(std::string_view key);
std::string translate_with_params(std::string_view key, std::initializer_list<TranslationParam> params);
std::string translate_with_params(std::string_view key, std::span<const TranslationParam> params);

void replace_translation_cache(std::vector<I18nRow> rows, Translations& translations = process_translations());
void ensure_translations_loaded(Translations& translations = process_translations());

// Replaces every "{name}" in `text` by `value`, left to right, without
// rescanning what was inserted.
void replace_placeholder(std::string& text, std::string_view name, std::string_view value);

}  // namespace corvane::i18n
