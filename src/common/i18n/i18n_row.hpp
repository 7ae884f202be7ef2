#pragma once

#include <string>
#include <string_view>

namespace corvane::i18n {

// One translation: a dotted key with its Chinese and English texts and the
// module it is listed under.
struct I18nRow {
  std::string key;
  std::string zh;
  std::string en;
  std::string module;

  bool operator==(const I18nRow&) const = default;
};

// A row of the built-in translations as the program carries it (read-only
// data, in the order module, key, zh, en).
struct SeedRow {
  std::string_view module;
  std::string_view key;
  std::string_view zh;
  std::string_view en;
};

inline I18nRow to_row(const SeedRow& s) {
  return I18nRow{std::string(s.key), std::string(s.zh), std::string(s.en), std::string(s.module)};
}

}  // namespace corvane::i18n
