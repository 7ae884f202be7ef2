// The built-in translations as this build carries them.

#include <gtest/gtest.h>

#include <set>

#include "common/i18n/builtin.hpp"
#include "common/i18n/init.hpp"
#include "common/i18n/text.hpp"
#include "common/util/text.hpp"
#include "openpyxl_check.hpp"
#include "support.hpp"

namespace corvane::i18n {
namespace {

using test::TempDir;

// The seed files are part of the source tree; until they are there the
// built-in sets are empty and these checks have nothing to check.
bool seed_files_present() {
  const test::fs::path seed = CORVANE_I18N_SEED_DIR;
  // One file alone counts as absent, because the tests below count the rows of both sets.
  return test::fs::exists(seed / "workbook.tsv") && test::fs::exists(seed / "extra.tsv");
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave the helper and the test body would go on.
#define REQUIRE_SEED() \
  if (!seed_files_present()) GTEST_SKIP() << "seed/workbook.tsv and seed/extra.tsv are not in the tree yet"

TEST(I18nSeed, BothSetsHaveTheirRowsAndDistinctKeys) {
  REQUIRE_SEED();
  const auto workbook = read_builtin_translation_template();
  ASSERT_TRUE(workbook) << workbook.error();
  EXPECT_EQ(workbook->size(), 786u);
  EXPECT_EQ(embedded_extra_rows().size(), 100u);
  // Shared by both loops, so a key that occurs once in each set is reported as well as one
  // repeated within a set.
  std::set<std::string> keys;
  for (const I18nRow& r : *workbook) {
    EXPECT_TRUE(keys.insert(r.key).second) << r.key;
    EXPECT_FALSE(r.module.empty()) << r.key;
    // The dot is part of the comparison: module "app" fits the key "app.name" but not
    // "apple.name".
    EXPECT_TRUE(r.key.starts_with(r.module + ".")) << r.key;
    EXPECT_FALSE(util::is_blank(r.zh)) << r.key;
    EXPECT_FALSE(util::is_blank(r.en)) << r.key;
  }
  for (const SeedRow& s : embedded_extra_rows()) {
    EXPECT_TRUE(keys.insert(std::string(s.key)).second) << s.key;
    EXPECT_FALSE(s.module.empty()) << s.key;
    EXPECT_TRUE(s.key.starts_with(std::string(s.module) + ".")) << s.key;
  }
}

TEST(I18nSeed, FreshDatabaseHoldsAllRows) {
  REQUIRE_SEED();
  TempDir dir;
  Translations translations;  // over the embedded set
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  // 786 workbook rows plus 100 extra rows. The sum holds only while no key is in both sets, since
  // stored_rows keeps one entry for each key.
  EXPECT_EQ(test::stored_rows(dir.path()).size(), 886u);
  EXPECT_EQ(translations.rows().size(), 886u);

  EXPECT_EQ(translations.translate("app.name"), "澈舟文件传输");
  // Before initialisation this key reads 仍然运行, as LookupsBeforeInitialisationUseTheWorkbook
  // checks, so this line shows that the stored text has been changed on the way.
  EXPECT_EQ(translations.translate("security.runAnyway"), "运行");
  EXPECT_EQ(translations.translate_with_params("backend.commands.createFolderFailed", {{"err", "磁盘已满"}}),
            "无法创建文件夹：磁盘已满");
  // The language is switched on the same object, and the lookups below need no second
  // initialisation.
  translations.set_english(true);
  EXPECT_EQ(translations.translate("app.name"), "Tosvari File Transfer");
  EXPECT_EQ(translations.translate("security.runAnyway"), "Run");
  EXPECT_EQ(translations.translate("backend.hotkey.invalid"), "Unsupported shortcut");
  EXPECT_EQ(translations.translate("tray.quit"), "Quit");

  // Running the initialisation again over an existing database has to leave its rows as they are,
  // or each start would alter them.
  const auto again = test::stored_rows(dir.path());
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  EXPECT_EQ(test::stored_rows(dir.path()), again);
}

TEST(I18nSeed, LookupsBeforeInitialisationUseTheWorkbook) {
  REQUIRE_SEED();
  Translations translations;
  EXPECT_EQ(translations.translate("security.runAnyway"), "仍然运行");                    // no migrations yet
  EXPECT_EQ(translations.translate("backend.hotkey.invalid"), "backend.hotkey.invalid");  // nor extra rows
  // Only the workbook rows; the 100 extra rows join them during initialisation.
  EXPECT_EQ(translations.rows().size(), 786u);
}

TEST(I18nSeed, ProcessLookupsWork) {
  REQUIRE_SEED();
  // An unknown key comes back as its own text.
  EXPECT_EQ(translate("no.such.key"), "no.such.key");
  // These functions work on the process-wide translations, whose language this test does not set,
  // so the text of either language passes.
  const std::string shown = translate_with_params("backend.sender.sendFailedStatus", {{"status", "500"}});
  EXPECT_TRUE(shown == "发送失败，对方返回 500" || shown == "Send failed, peer returned 500") << shown;
}

TEST(I18nSeed, BuiltinWorkbookShape) {
  REQUIRE_SEED();
  TempDir scratch;
  const auto file = scratch / "builtin.xlsx";
  const auto bytes = embedded_workbook_bytes();
  // openpyxl runs as a separate process and takes a path, so the embedded bytes have to be written
  // out first.
  test::write_text_file(file, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const auto seen = test::inspect_with_openpyxl(file, scratch);
  if (!seen) GTEST_SKIP() << "python3-openpyxl is not installed; the independent-reader check is skipped";
  // A workbook that openpyxl cannot load gives an object with only "error" in it, and the lookups
  // below need the full report.
  ASSERT_FALSE(seen->contains("error")) << seen->dump();
  EXPECT_EQ((*seen)["sheets"], nlohmann::json::array({"messages"}));
  EXPECT_EQ((*seen)["freeze"], "A2");  // header row frozen
  // The list of distinct cell types has this one entry, so no filled cell was stored as a number
  // or a boolean.
  EXPECT_EQ((*seen)["types"], nlohmann::json::array({"s"}));
  // 786 translations and the header row.
  EXPECT_EQ((*seen)["rows"].size(), 787u);
  EXPECT_EQ((*seen)["rows"][0], nlohmann::json::array({"module", "key", "zh", "en"}));
  const std::vector<double> widths = (*seen)["widths"];
  const double expected[] = {14, 36, 44, 60};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(widths[i], expected[i], 1.0);
}

}  // namespace
}  // namespace corvane::i18n
