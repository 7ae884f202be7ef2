/*
 * Turns the paths of a drop into a flat list of files and builds the JSON texts the front end
 * receives. A drop passes through dropped_files first and its result through
 * external_drop_payload; nothing is kept between calls.
 */
#include "shell/external_drop.hpp"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/util/text.hpp"

namespace corvane::shell {

namespace fs = std::filesystem;

std::vector<std::string> dropped_files(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& given : paths) {
    std::error_code ec;
    const fs::path p(given);
    const auto st = fs::symlink_status(p, ec);
    if (ec) continue;
    if (fs::is_regular_file(st)) {
      out.push_back(given);
      continue;
    }
    if (!fs::is_directory(st)) continue;
    std::vector<std::string> inside;
    fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
    // A failed step ends the walk of this folder, but the files found up to then are kept. Errors
    // on a single entry go to sec and do not stop it.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code sec;
      if (it->is_symlink(sec)) {
        // A linked folder is not entered, and a link is no file of its own.
        if (it->is_directory(sec)) it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file(sec)) inside.push_back(it->path().string());
    }
    // The walk has no defined order, so each folder is sorted by itself: /z.txt and /d give
    // /z.txt, then /d/a, /d/b.
    std::sort(inside.begin(), inside.end());
    out.insert(out.end(), inside.begin(), inside.end());
  }
  return out;
}

std::string external_drop_payload(const std::vector<std::string>& files, int x, int y) {
  nlohmann::json list = nlohmann::json::array();
  // A Linux name may hold any bytes; the front end gets text.
  for (const auto& f : files) list.push_back(util::lossy_utf8(f));
  // dump() throws on strings that are not valid UTF-8, so the names must be converted before this.
  return nlohmann::json{{"paths", std::move(list)}, {"x", x}, {"y", y}}.dump();
}

std::string external_drag_over_payload(int x, int y) { return nlohmann::json{{"x", x}, {"y", y}}.dump(); }

}  // namespace corvane::shell
