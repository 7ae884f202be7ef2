/*
 * Works out the data and receive folders from environment variables and their fallbacks, without
 * creating any folder. Variables are read through an EnvLookup, so a caller can pass something
 * other than the real environment. resolve_data_dir needs home_dir only when neither variable
 * before it serves, while resolve_download_dir needs it from the start. default_receive_dir falls
 * back to the data folder, so it yields a path in every case.
 */
#include "app/setup/app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace corvane {

namespace fs = std::filesystem;

namespace {

// A set but empty variable counts as unset, as the XDG rules say.
std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// XDG base folders must be absolute; a relative one is ignored.
std::optional<fs::path> xdg_base(const EnvLookup& env, std::string_view name) {
  auto value = non_empty(env, name);
  if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
  return fs::path(*value);
}

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::optional<fs::path> home_dir(const EnvLookup& env) {
  if (auto home = non_empty(env, "HOME")) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report; the buffer is then 16384 bytes. The strings
  // of pw point into buf, so buf must live until the path is built.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives a return value of 0 with found left null, so both are tested.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir || !*found->pw_dir)
    return std::nullopt;
  return fs::path(found->pw_dir);
}

std::optional<fs::path> resolve_data_dir(const EnvLookup& env) {
  // A relative value is resolved against the working folder, so "data" in /srv gives /srv/data,
  // whereas a relative XDG variable is ignored.
  if (auto dir = non_empty(env, "CORVANE_DATA_DIR")) return fs::absolute(fs::path(*dir));
  if (auto base = xdg_base(env, "XDG_DATA_HOME")) return *base / kAppIdentifier;
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / kAppIdentifier;
}

std::optional<fs::path> read_user_dir(std::string_view file_text, std::string_view key, const fs::path& home) {
  std::optional<fs::path> found;
  std::istringstream lines{std::string(file_text)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view l(line);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l.front() == '#' || !l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    // The equals sign and quote must follow the key directly, which also rejects longer names that
    // merely begin with the key.
    if (!l.starts_with("=\"")) continue;
    l.remove_prefix(2);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < l.size(); ++i) {
      // A backslash takes the next character literally, so an escaped quote does not end the
      // value.
      if (l[i] == '\\' && i + 1 < l.size()) {
        value.push_back(l[++i]);
      } else if (l[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(l[i]);
      }
    }
    if (!closed) continue;
    fs::path path;
    if (value == "$HOME") {
      path = home;
    } else if (value.starts_with("$HOME/")) {
      path = home / value.substr(6);
    } else if (value.starts_with("/")) {
      path = value;
    } else {
      continue;
    }
    found = path;  // the last assignment wins, as when the shell sources it
  }
  return found;
}

std::optional<fs::path> resolve_download_dir(const EnvLookup& env) {
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  fs::path config = xdg_base(env, "XDG_CONFIG_HOME").value_or(*home / ".config");
  std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (auto dir = read_user_dir(text.str(), "XDG_DOWNLOAD_DIR", *home)) {
      // lexically_normal keeps a trailing slash: "$HOME/" with home /home/u gives /home/u/, which
      // differs from /home/u. The home is therefore compared in both forms.
      if (dir->lexically_normal() == home->lexically_normal() ||
          dir->lexically_normal() == (*home / "").lexically_normal())
        return std::nullopt;
      return dir;
    }
  }
  return *home / "Downloads";
}

fs::path default_receive_dir(const EnvLookup& env, const fs::path& data_dir) {
  if (auto downloads = resolve_download_dir(env)) return *downloads / kReceiveFolderName;
  return data_dir / kReceiveFolderName;
}

}  // namespace corvane
