/*
 * Checks the nickname rules, the receive folder rules and the saving of settings. The nickname
 * check is called on plain strings and compared with a table, while the other two tests build a
 * StateFixture, change its settings and then look at the disk or at a freshly loaded config.
 * Expected errors are looked up by translation key, so rewording a message does not break the
 * tests.
 */
#include "commands/app/app_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/i18n/translations.hpp"
#include "core/config/config_store.hpp"
#include "net/discovery/test_app.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::StateFixture;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(AppSettings, NicknameRules) {
  const std::string required = i18n::translate("backend.commands.nicknameRequired");
  const std::string too_long = i18n::translate("backend.commands.nicknameTooLong");
  struct Case {
    std::string raw;
    std::expected<std::string, std::string> want;
  };
  // The limit is 16 code points. Sixteen emoji take 64 bytes in UTF-8 and 32 UTF-16 units, so that
  // row passes only if neither bytes nor units are counted.
  const Case cases[] = {
      {"Ann", "Ann"},
      {"  Ann Lee \t", "Ann Lee"},
      {"\u3000小明\u00a0", "小明"},  // ideographic and no-break spaces are blanks too
      {"", std::unexpected(required)},
      {" \t\n ", std::unexpected(required)},
      {repeat("a", 16), repeat("a", 16)},
      {repeat("a", 17), std::unexpected(too_long)},
      {repeat("中", 16), repeat("中", 16)},  // 48 bytes, 16 characters
      {repeat("中", 17), std::unexpected(too_long)},
      {repeat("😀", 16), repeat("😀", 16)},
      {"  " + repeat("b", 16) + "  ", repeat("b", 16)},  // counted after trimming
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(checked_nickname(c.raw), c.want);
  }
}

TEST(AppSettings, ReceiveFolderRules) {
  StateFixture f;
  auto& state = *f.state;
  const fs::path before = state.settings.receive_dir();
  std::ofstream(f.dir.path() / "a-file") << "x";

  EXPECT_EQ(apply_receive_folder(state.settings, (f.dir.path() / "a-file").string()),
            std::unexpected(i18n::translate("backend.commands.notFolder")));
  // A regular file cannot have a child, so creating the folder fails in the filesystem rather than
  // in the check for an existing non-folder.
  auto under_file = apply_receive_folder(state.settings, (f.dir.path() / "a-file" / "sub").string());
  ASSERT_FALSE(under_file);
  EXPECT_NE(under_file.error(), i18n::translate("backend.commands.createFolderFailed"));  // {err} filled in
  // Both refusals must leave the earlier folder in force.
  EXPECT_EQ(state.settings.receive_dir(), before);

  // Created with its parents and stored in canonical form.
  const fs::path nested = f.dir.path() / "x" / ".." / "recv" / "deep";
  ASSERT_TRUE(apply_receive_folder(state.settings, nested.string()));
  EXPECT_TRUE(fs::is_directory(f.dir.path() / "recv" / "deep"));
  EXPECT_EQ(state.settings.receive_dir(), fs::canonical(f.dir.path() / "recv" / "deep"));

  // An existing folder behind a link resolves to the folder.
  fs::create_directory_symlink(f.dir.path() / "recv", f.dir.path() / "link");
  ASSERT_TRUE(apply_receive_folder(state.settings, (f.dir.path() / "link").string()));
  EXPECT_EQ(state.settings.receive_dir(), fs::canonical(f.dir.path() / "recv"));
}

TEST(AppSettings, SaveWritesTheSettingsInForce) {
  StateFixture f("dev-42", "Old");
  auto& state = *f.state;
  state.settings.set_nickname("New");
  state.settings.set_context_menu_enabled(true);
  save_config(state);
  // Read back from disk, so the checks cover what was written and not the state in memory.
  const Config saved = load_config(f.dir.path());
  EXPECT_EQ(saved.self_id, "dev-42");
  EXPECT_EQ(saved.nickname, "New");
  // The test changes neither the folder nor the hotkey below; saving has to write untouched values
  // as well.
  EXPECT_EQ(saved.download_dir, (f.dir.path() / "recv").string());
  EXPECT_TRUE(saved.context_menu);
  EXPECT_EQ(saved.screenshot_hotkey, "F3");
}

}  // namespace
}  // namespace corvane
