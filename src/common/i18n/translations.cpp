/*
 * Keeps a map from key to translation row and swaps it whole when new rows arrive. Lookups hold
 * the mutex shared, while a replacement holds it exclusively just for a pointer swap. A lookup
 * first fills an empty map from the built-in rows, then reads the language flag and copies the
 * text out, so no reference into the map outlives the lock. The free functions forward to the
 * process-wide instance or to the one passed in.
 */
#include "common/i18n/translations.hpp"

#include <mutex>

#include "common/util/text.hpp"

namespace corvane::i18n {

void Translations::replace(std::vector<I18nRow> rows) {
  auto next = std::make_unique<Map>();
  next->reserve(rows.size());
  for (I18nRow& row : rows) {
    if (util::is_blank(row.key)) continue;
    // The row keeps its own key for rows(), so the map gets a separate copy.
    std::string key = row.key;
    next->insert_or_assign(std::move(key), std::move(row));
  }
  std::unique_ptr<const Map> old(std::move(next));
  {
    std::unique_lock lock(mutex_);
    map_.swap(old);
  }
  // The old map is freed outside the lock.
}

// The shared lock must end before replace() locks exclusively, as a shared_mutex cannot be
// upgraded and the thread would block itself. An empty map counts as not loaded, so replacing with
// no usable rows brings the built-in ones back at the next lookup.
void Translations::ensure_loaded() {
  {
    std::shared_lock lock(mutex_);
    if (!map_->empty()) return;
  }
  auto rows = builtin_.template_rows();
  if (rows) replace(std::move(*rows));
}

std::string Translations::translate(std::string_view key) {
  ensure_loaded();
  const bool en = english_.load();
  std::shared_lock lock(mutex_);
  const auto it = map_->find(key);
  if (it == map_->end()) return std::string(key);
  const I18nRow& row = it->second;
  if (en && !util::is_blank(row.en)) return row.en;
  return row.zh;
}

std::string Translations::translate_with_params(std::string_view key, std::span<const TranslationParam> params) {
  std::string text = translate(key);
  // With the text "{a}" and the pairs a="{b}", b="x", the result is "x"; in the opposite order it
  // is "{b}".
  for (const auto& [name, value] : params) replace_placeholder(text, name, value);
  return text;
}

std::vector<I18nRow> Translations::rows() const {
  std::shared_lock lock(mutex_);
  std::vector<I18nRow> out;
  out.reserve(map_->size());
  for (const auto& [key, row] : *map_) out.push_back(row);
  return out;
}

void replace_placeholder(std::string& text, std::string_view name, std::string_view value) {
  std::string needle;
  needle.reserve(name.size() + 2);
  needle += '{';
  needle += name;
  needle += '}';
  std::size_t pos = text.find(needle);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + value.size());
  std::size_t from = 0;
  // For "{n}/{n}" and the value 12, matches at 0 and 4 append "12", "/" and "12"; the tail after
  // the last match is then empty.
  while (pos != std::string::npos) {
    out.append(text, from, pos - from);
    out += value;
    from = pos + needle.size();
    pos = text.find(needle, from);
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

Translations& process_translations() {
  // Built on first use; the language guarantees one initialisation even when threads race here.
  static Translations translations;
  return translations;
}

std::string translate(std::string_view key) { return process_translations().translate(key); }

std::string translate_with_params(std::string_view key, std::initializer_list<TranslationParam> params) {
  return process_translations().translate_with_params(key, params);
}

std::string translate_with_params(std::string_view key, std::span<const TranslationParam> params) {
  return process_translations().translate_with_params(key, params);
}

void replace_translation_cache(std::vector<I18nRow> rows, Translations& translations) {
  translations.replace(std::move(rows));
}

void ensure_translations_loaded(Translations& translations) { translations.ensure_loaded(); }

}  // namespace corvane::i18n
