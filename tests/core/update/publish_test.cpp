/*
 * Checks how an update lying beside the executable gets into the share folder, and how a
 * manifest's version is read. Publishing reads pc-update.json next to the executable, compares its
 * version with the one already shared, refuses a build name that is not a single file name, then
 * copies the manifest and the build it names. Its outcome is judged from the files left in the
 * share folder and from the line written to the log.
 */
#include "core/update/publish.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;

using test_support::file_bytes;
using test_support::put_file;

// The values are inserted without JSON escaping, so they must not contain quotes or backslashes.
std::string manifest(std::string_view version, std::string_view exe_url) {
  return R"({"version":")" + std::string(version) + R"(","exe_url":")" + std::string(exe_url) + "\"}";
}

TEST(UpdatePublish, CopiesBesideTheExecutableUnlessNewerIsShared) {
  struct Case {
    std::string name;
    std::string source;                 // manifest beside the executable; empty: none
    std::optional<std::string> shared;  // manifest already in the share folder
    bool beside_build;                  // the named build exists beside the executable
    std::string shared_after;           // the share folder's manifest afterwards; empty: none
    bool build_shared;                  // the build is in the share folder afterwards
    std::string line;                   // part of the line written; empty: none
  } cases[] = {
      {"nothing to publish", "", std::nullopt, false, "", false, ""},
      {"fresh", manifest("0.1.170", "corvane-new"), std::nullopt, true, manifest("0.1.170", "corvane-new"), true,
       "更新清单已发布"},
      {"newer already shared", manifest("0.1.170", "corvane-new"), manifest("0.1.171", "b"), true,
       manifest("0.1.171", "b"), false, "share 中已有更新版本 0.1.171，跳过发布 0.1.170"},
      {"equal versions copied again", manifest("0.1.170", "corvane-new"), manifest("0.1.170", "b"), true,
       manifest("0.1.170", "corvane-new"), true, "更新清单已发布"},
      {"missing build", manifest("0.1.170", "corvane-new"), std::nullopt, false, manifest("0.1.170", "corvane-new"),
       false, "exe 不存在"},
      {"path out of the share folder", manifest("0.1.170", "../../x"), std::nullopt, false, "", false,
       "exe_url 必须是单个文件名: ../../x"},
      {"absolute path", manifest("0.1.170", "/etc/passwd"), std::nullopt, false, "", false,
       "exe_url 必须是单个文件名: /etc/passwd"},
      {"sub-folder", manifest("0.1.170", "sub/x"), std::nullopt, false, "", false, "exe_url 必须是单个文件名"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir("publish");
    const fs::path exe = dir.path() / "bin" / "corvane";
    put_file(exe, "old build");
    if (!c.source.empty()) put_file(exe.parent_path() / "pc-update.json", c.source);
    if (c.beside_build) put_file(exe.parent_path() / "corvane-new", "new build");
    const fs::path share = dir.path() / "data" / "share";
    if (c.shared) put_file(share / "pc-update.json", *c.shared);
    std::ostringstream log;
    publish_update_beside_exe(dir.path() / "data", exe, log);
    // A missing manifest is turned into an empty string, the same mark the table uses for none.
    EXPECT_EQ(fs::exists(share / "pc-update.json") ? file_bytes(share / "pc-update.json") : "", c.shared_after);
    EXPECT_EQ(fs::exists(share / "corvane-new"), c.build_shared);
    if (c.build_shared) {
      EXPECT_EQ(file_bytes(share / "corvane-new"), "new build");
    }
    // Having nothing to publish must stay silent, so here the whole log is compared and not just a
    // part of it.
    if (c.line.empty()) {
      EXPECT_EQ(log.str(), "");
    } else {
      EXPECT_NE(log.str().find(c.line), std::string::npos) << log.str();
    }
    // From data/share, the name "../../x" leads to x in the root of the temporary folder, so a
    // copy that followed it would show up here.
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
  }
}

TEST(UpdatePublish, ManifestVersionIsTrimmedText) {
  test_support::TempDir dir("manifest-version");
  // Blanks around the version are dropped, but a number is not turned into text: 2 gives no
  // version at all.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"version":" 0.1.2 "})", "0.1.2"},
      {R"({"version":2})", std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& [text, version] : cases) {
    put_file(dir.path() / "m.json", text);
    EXPECT_EQ(read_manifest_version(dir.path() / "m.json"), version) << text;
  }
  // A file that does not exist gives the same answer as one that can't be parsed, so a caller
  // needs only one check.
  EXPECT_EQ(read_manifest_version(dir.path() / "none.json"), std::nullopt);
}

}  // namespace
}  // namespace corvane::update
