/*
 * Turns tab-separated seed text into translation rows, line by line. The header is checked first;
 * each later line is split at its tabs and every field is then unescaped. The first malformed line
 * ends the parse with its number, and no partial result is returned.
 */
#include "common/i18n/seed_tsv.hpp"

#include <string>

namespace corvane::i18n {
namespace {

// Works left to right and consumes both characters of an escape, so two backslashes followed by n
// give one backslash and an n, not a newline.
I18nResult<std::string> unescape_field(std::string_view field, std::size_t line) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (i + 1 == field.size()) return failure("line " + std::to_string(line) + ": a field ends in a lone backslash");
    switch (field[++i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      default:
        return failure("line " + std::to_string(line) + ": unknown escape \\" + std::string(1, field[i]));
    }
  }
  return out;
}

}  // namespace

I18nResult<std::vector<I18nRow>> parse_seed_tsv(std::string_view text) {
  std::vector<I18nRow> rows;
  std::size_t line_no = 0;
  bool header = true;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Empty lines are counted too, which keeps the reported numbers in step with the file.
    ++line_no;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (header) {
      if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
      if (line != "module\tkey\tzh\ten") return failure("line 1: the header must be module, key, zh, en");
      header = false;
      continue;
    }
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const auto tab = line.find('\t', start);
      // Splitting comes before unescaping, so an escaped tab stays inside its field.
      auto field = unescape_field(
          line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start), line_no);
      if (!field) return std::unexpected(std::move(field.error()));
      fields.push_back(std::move(*field));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 4)
      return failure("line " + std::to_string(line_no) + ": " + std::to_string(fields.size()) + " fields instead of 4");
    // The file puts module first, but I18nRow takes it last.
    rows.push_back(I18nRow{std::move(fields[1]), std::move(fields[2]), std::move(fields[3]), std::move(fields[0])});
  }
  if (header) return failure("the file is empty; it needs at least the header line");
  return rows;
}

}  // namespace corvane::i18n
