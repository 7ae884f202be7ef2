/*
 * Splits texts, paths and version strings into pieces, and collects paths from folder listings
 * that the caller has already opened. The text functions cut views off the front of their input
 * until it is used up, then copy the pieces they keep, except text_lines, whose views point into
 * the caller's text. Both listing functions go through walk and differ only in their filter.
 */
#include "common/util/list_ops.hpp"

#include <charconv>
#include <system_error>

#include "common/util/file_names.hpp"
#include "common/util/text.hpp"

namespace corvane::util {

namespace fs = std::filesystem;

namespace {

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Walks an opened listing; an entry that cannot be read ends the walk, as
// the listing cannot go on past it.
template <class F>
void walk(fs::directory_iterator& it, F&& f) {
  std::error_code ec;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    f(*it);
  }
}

// The extension comes with its dot, and a file named just ".zip" has none, so it does not match.
// The view stays valid because the temporary filename lives until the end of the expression.
bool has_zip_extension(const fs::path& p) { return split_file_name(p.filename().native()).extension == ".zip"; }

}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    // Without a line feed nl is npos and substr takes the rest. "a\n\nb\n" gives "a", "" and "b".
    out.push_back(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return out;
}

std::vector<std::string> clipboard_path_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : text_lines(text)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Has to outlive `cleaned`, which is a view into it.
    std::string valid = lossy_utf8(line);
    // White space goes first, as it may stand outside the quotes; white space inside the quotes
    // stays.
    std::string_view cleaned = trim_quotes(trim_white_space(valid));
    if (cleaned.empty()) continue;
    if (cleaned.find('\\') == std::string_view::npos && cleaned.find('/') == std::string_view::npos) continue;
    out.emplace_back(cleaned);
  }
  return out;
}

std::vector<fs::path> folder_entry_paths(fs::directory_iterator listing) {
  std::vector<fs::path> out;
  walk(listing, [&](const fs::directory_entry& e) {
    std::error_code ec;
    // The listing's own kind: no extra query per entry where the file
    // system reports it.
    fs::file_type type = e.symlink_status(ec).type();
    if (ec || type == fs::file_type::symlink) return;
    out.push_back(e.path());
  });
  return out;
}

std::vector<fs::path> list_zip_files(fs::directory_iterator listing) {
  std::vector<fs::path> out;
  walk(listing, [&](const fs::directory_entry& e) {
    if (has_zip_extension(e.path())) out.push_back(e.path());
  });
  return out;
}

std::vector<std::string> path_component_texts(const fs::path& p) {
  std::vector<std::string> out;
  std::string_view s = p.native();
  if (s.starts_with('/')) out.emplace_back("/");
  bool first = true;
  while (!s.empty()) {
    std::size_t slash = s.find('/');
    std::string_view part = s.substr(0, slash);
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash + 1);
    if (part.empty()) continue;
    // True only for the first name of a relative path: "./a/./b" gives ".", "a", "b", while "/./a"
    // gives "/", "a", because "/" is already in the list.
    bool keep_dot = first && out.empty();
    first = false;
    if (part == "." && !keep_dot) continue;
    if (!is_valid_utf8(part)) continue;
    out.emplace_back(part);
  }
  return out;
}

std::vector<std::string> entry_name_pieces(std::string_view text, char separator) {
  std::vector<std::string> out;
  while (true) {
    std::size_t at = text.find(separator);
    std::string_view piece = text.substr(0, at);
    if (!piece.empty() && piece != "." && piece != "..") out.emplace_back(piece);
    // Tested after the piece is handled, so the text behind the last separator is not lost.
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

std::vector<std::uint64_t> version_numbers(std::string_view version) {
  std::vector<std::uint64_t> out;
  while (true) {
    std::size_t at = version.find_first_of(".-+");
    std::string_view piece = version.substr(0, at);
    std::uint64_t n = 0;
    bool digits = !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) {
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
      if (ec != std::errc() || end != piece.data() + piece.size()) n = 0;
    }
    // Pushed even when it is no number, so that later numbers keep their position: "1.2-rc1.4"
    // gives 1, 2, 0, 4.
    out.push_back(n);
    if (at == std::string_view::npos) break;
    version.remove_prefix(at + 1);
  }
  return out;
}

}  // namespace corvane::util
