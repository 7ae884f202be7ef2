/*
 * Checks that a downloaded build takes the executable's place only when it is complete, within the
 * size limit and matches its digest. A replacement is begun for the executable, fed piece by piece
 * with write() and finished by commit() with the expected digest. On success the previous build
 * stays as a .old file; on failure the executable is untouched and the temporary file goes when
 * the replacement object is destroyed.
 */
#include "core/update/replace_exe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/crypto/sha256.hpp"
#include "common/i18n/translations.hpp"
#include "core/update/rules.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using test_support::file_bytes;

std::string sha_of(std::string_view bytes) {
  crypto::Sha256 d;
  d.update(bytes);
  return d.finish_hex();
}

// Only the executable (and, once replaced, its .old) may remain.
std::vector<std::string> names_in(const fs::path& folder) {
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ExeReplacement, OnlyACompleteMatchingBuildReplacesTheExecutable) {
  // The pieces in the table are views into this string of 204,803 bytes, so it must outlive them.
  const std::string build = std::string(200 * 1024, 'n') + "end";
  const auto t = [](std::string_view key) { return i18n::translate(key); };
  struct Case {
    std::string name;
    std::vector<std::string_view> pieces;
    std::string sha;
    std::uint64_t cap;
    std::string error;  // empty: replaced
  } cases[] = {
      {"whole",
       {std::string_view(build).substr(0, 1000), std::string_view(build).substr(1000)},
       sha_of(build),
       kMaxInstallerBytes,
       ""},
      {"upper-case digest",
       {build},
       [&] {
         std::string s = sha_of(build);
         // The cast to unsigned char is needed because toupper is undefined for negative values
         // other than EOF.
         for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return s;
       }(),
       kMaxInstallerBytes,
       ""},
      {"digest differs", {build}, sha_of("other"), kMaxInstallerBytes, t("backend.updater.installerHashMismatch")},
      {"cut short",
       {std::string_view(build).substr(0, 5000)},
       sha_of(build),
       kMaxInstallerBytes,
       t("backend.updater.installerHashMismatch")},
      {"empty", {}, sha_of(""), kMaxInstallerBytes, t("backend.updater.downloadEmpty")},
      {"over the cap", {build}, sha_of(build), 1024, t("backend.updater.installerTooLarge")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir("replace-exe");
    const fs::path exe = dir.path() / "corvane";
    test_support::put_file(exe, "old build");
    ::chmod(exe.c_str(), 0755);
    auto r = ExeReplacement::begin(exe, c.cap);
    ASSERT_TRUE(r) << r.error();
    std::string error;
    for (auto piece : c.pieces) {
      if (auto w = r->write(piece); !w) {
        error = w.error();
        // The first failed write ends the download, and commit() is then skipped so that its error
        // can't hide this one.
        break;
      }
    }
    if (error.empty()) {
      if (auto done = r->commit(c.sha); !done) error = done.error();
    }
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(file_bytes(exe), build);
      EXPECT_EQ(file_bytes(dir.path() / "corvane.old"), "old build");
      struct stat st {};
      ASSERT_EQ(::stat(exe.c_str(), &st), 0);
      // The new file must carry the old one's permissions, or the replaced executable might not
      // start.
      EXPECT_EQ(st.st_mode & 0777, 0755u);
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"corvane", "corvane.old"}));
    } else {
      // The old build is still the executable, and the temporary file goes
      // with the replacement.
      EXPECT_EQ(file_bytes(exe), "old build");
      // The path is copied out first, because the next line destroys the replacement that supplies
      // it.
      const fs::path temp = r->temp_path();
      // Assigning an error destroys the replacement held in r, and that destruction is what has to
      // delete the temporary file.
      r = std::unexpected(std::string());
      EXPECT_FALSE(fs::exists(temp));
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"corvane"});
    }
  }
}

}  // namespace
}  // namespace corvane::update
