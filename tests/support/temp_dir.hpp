#pragma once

// The one temporary folder of the tests: a fresh folder made by mkdtemp, so
// cases in parallel processes never share one, removed with all it holds.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane::test_support {

class TempDir {
 public:
  // The folder, readable both as `dir.path` and as `dir.path()`: the tests
  // use both spellings.
  struct Path : std::filesystem::path {
    const std::filesystem::path& operator()() const { return *this; }
  };

  // `tag` only names the folder, so that one left behind by a killed test
  // tells whose it was; `base` is where it goes (the system's temporary
  // folder by default).
  explicit TempDir(std::string_view tag = "test", const std::filesystem::path& base = {}) : path(make(tag, base)) {}
  ~TempDir() {
    std::error_code ec;
    // Tests may leave folders without permissions behind.
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path operator/(const std::filesystem::path& p) const { return path / p; }

  const Path path;

 private:
  static Path make(std::string_view tag, const std::filesystem::path& base) {
    const auto parent = base.empty() ? std::filesystem::temp_directory_path() : base;
    std::string tmpl = (parent / ("corvane-" + std::string(tag) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    return Path{std::filesystem::path(tmpl)};
  }
};

// tmpfs where the machine has it, for tests that move files of many MiB.
inline std::filesystem::path ram_folder_base() {
  std::error_code ec;
  return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                       : std::filesystem::temp_directory_path();
}

}  // namespace corvane::test_support
