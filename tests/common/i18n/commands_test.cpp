/*
 * Runs the translation commands against a real SQLite database in a temporary folder: load,
 * upsert, delete, import, export, language switch and opening the folder. The commands share one
 * Translations cache, and a success carries JSON text while a failure carries a message. Tests
 * therefore look at two places, the rows stored in the database and what the cache translates,
 * because a command has to keep both in step. The fixture runs one load before each of its tests,
 * so the table and its starting rows are already there when a test adds triggers, rows or
 * workbooks.
 */
#include "common/i18n/commands.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/i18n/database.hpp"
#include "common/i18n/translation_workbook.hpp"
#include "common/i18n/workbook_writer.hpp"
#include "openpyxl_check.hpp"
#include "support.hpp"

namespace corvane::i18n {
namespace {

using test::row;
using test::TempDir;

// "Chat.Upper" has a capital in both key and module, and the backend.sender row stands before the
// backend.commands row, so a listing that ignored the sort rule would show.
std::vector<I18nRow> builtin_rows() {
  return {
      row("app.name", "澈舟文件传输", "Tosvari File Transfer", "app"),
      row("chat.copyText", "复制", "Copy", "chat"),
      row("Chat.Upper", "大写", "Upper", "Chat"),
      row("backend.sender.filesOnly", "只能发送文件", "Only files can be sent", "backend.sender"),
      row("backend.commands.notFolder", "这个路径不是文件夹", "This path is not a folder", "backend.commands"),
  };
}

class I18nCommands : public ::testing::Test {
 protected:
  // Must stay above translations, which is built from seed.builtin(): members are initialised in
  // the order of their declaration.
  test::FixtureSeed seed{builtin_rows(),
                         {row("backend.hotkey.invalid", "不支持的快捷键", "Unsupported shortcut", "backend")}};
  Translations translations{seed.builtin()};
  TempDir dir;

  void SetUp() override { ASSERT_TRUE(i18n_load(dir.path(), translations)); }
  // Reads the database by path alone, without the cache, so it shows what was really written.
  std::map<std::string, test::StoredRow> stored() const { return test::stored_rows(dir.path()); }
  // Runs a full load, which also puts missing built-in rows back. ASSERT macros can't stand in a
  // function that returns a value, so a failure is recorded with EXPECT, and rows that don't parse
  // give an empty list.
  std::vector<I18nRow> loaded() {
    auto text = i18n_load(dir.path(), translations);
    EXPECT_TRUE(text) << text.error();
    auto rows = json::read<I18nRows>(*text);
    EXPECT_TRUE(rows);
    return rows ? rows->rows : std::vector<I18nRow>{};
  }
};

TEST_F(I18nCommands, LoadListsRowsSortedByLowerCase) {
  const auto text = i18n_load(dir.path(), translations);
  ASSERT_TRUE(text);
  // Compares raw text, which fixes the order of the fields and keeps Chinese characters unescaped.
  EXPECT_TRUE(text->starts_with(
      R"({"rows":[{"key":"app.name","zh":"澈舟文件传输","en":"Tosvari File Transfer","module":"app"},)"))
      << *text;
  std::vector<std::string> keys;
  for (const I18nRow& r : loaded()) keys.push_back(r.key);
  // The module is compared first and the key second, both in lower case. So
  // backend.hotkey.invalid, of module "backend", comes before backend.commands.notFolder, of
  // module "backend.commands", although "h" follows "c". A plain byte order would put Chat.Upper
  // at the very front.
  EXPECT_EQ(keys, (std::vector<std::string>{"app.name", "backend.hotkey.invalid", "backend.commands.notFolder",
                                            "backend.sender.filesOnly", "chat.copyText", "Chat.Upper"}));
}

TEST_F(I18nCommands, UpsertTrimsTheKeyAndRefreshesTheCache) {
  const auto before = stored();
  // The key holds only spaces and the ideographic space U+3000. Trimming removes both kinds, so
  // nothing is left and the row is refused before a write.
  auto r = i18n_upsert_row(dir.path(), row(" \u3000 ", "x", "y"), translations);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "翻译键名不能为空");
  EXPECT_EQ(stored(), before);

  // Only the key is trimmed; the spaces around the zh text belong to the text and stay.
  r = i18n_upsert_row(dir.path(), row("  user.key  ", " 用户 ", "User", ""), translations);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "null");
  EXPECT_EQ(stored().at("user.key").row, row("user.key", " 用户 ", "User", ""));
  // No load runs in between, so the upsert itself must have refreshed the cache.
  EXPECT_EQ(translations.translate("user.key"), " 用户 ");

  ASSERT_TRUE(i18n_upsert_row(dir.path(), row("app.name", "新名字", "", "app"), translations));
  translations.set_english(true);
  EXPECT_EQ(translations.translate("app.name"), "新名字");  // blank en falls back
}

TEST(I18nRowJson, ObjectAndArrayForms) {
  struct Case {
    std::string json;
    std::optional<I18nRow> row;
  };
  // An object may have its fields in any order, may carry unknown ones and may leave out module,
  // which then is empty. A module of null, a missing en or a repeated key is refused. An array
  // goes by position and needs three or four strings.
  const Case cases[] = {
      {R"({"key":"k","zh":"中","en":"E"})", row("k", "中", "E", "")},
      {R"({"module":"m","en":"E","zh":"中","key":"k","extra":[1]})", row("k", "中", "E", "m")},
      {R"(["k","中","E"])", row("k", "中", "E", "")},
      {R"(["k","中","E","m"])", row("k", "中", "E", "m")},
      {R"(["k","中","E","m","x"])", std::nullopt},
      {R"(["k","中"])", std::nullopt},
      {R"(["k","中",3])", std::nullopt},
      {R"({"key":"k","zh":"中"})", std::nullopt},
      {R"({"key":"k","zh":"中","en":"E","module":null})", std::nullopt},
      {R"({"key":"k","key":"k2","zh":"中","en":"E"})", std::nullopt},
      {R"("k")", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = json::read<I18nRow>(c.json);
    if (c.row) {
      // ASSERT rather than EXPECT, since the next line dereferences the result.
      ASSERT_TRUE(r) << c.json << ": " << r.error().message;
      EXPECT_EQ(*r, *c.row);
    } else {
      EXPECT_FALSE(r) << c.json;
    }
  }
  EXPECT_EQ(json::to_json(I18nImportResult{1, 2, 3}), R"({"added":1,"updated":2,"total":3})");
}

TEST_F(I18nCommands, DeleteUsesTheKeyAsGiven) {
  ASSERT_TRUE(i18n_upsert_row(dir.path(), row("user.key", "用户", "User", "user"), translations));
  const auto before = stored();
  // Unlike upsert, delete doesn't trim: " user.key " matches no row, and deleting nothing still
  // counts as success.
  auto r = i18n_delete_row(dir.path(), " user.key ", translations);
  ASSERT_TRUE(r);
  EXPECT_EQ(stored(), before);
  ASSERT_TRUE(i18n_delete_row(dir.path(), "user.key", translations));
  EXPECT_FALSE(stored().contains("user.key"));
  // A key without a row translates to itself.
  EXPECT_EQ(translations.translate("user.key"), "user.key");
  ASSERT_TRUE(i18n_delete_row(dir.path(), "no.such.key", translations));

  // A built-in key comes back with its built-in texts at the next load.
  ASSERT_TRUE(i18n_upsert_row(dir.path(), row("chat.copyText", "改过", "Changed", "chat"), translations));
  ASSERT_TRUE(i18n_delete_row(dir.path(), "chat.copyText", translations));
  // Delete refreshes the cache without merging the built-in rows, so even a built-in key is gone
  // until the next load.
  EXPECT_EQ(translations.translate("chat.copyText"), "chat.copyText");
  const auto rows = loaded();
  EXPECT_NE(std::find(rows.begin(), rows.end(), row("chat.copyText", "复制", "Copy", "chat")), rows.end());
}

TEST_F(I18nCommands, ImportCountsAddedAndUpdated) {
  const auto book = dir / "in.xlsx";
  // Of these three rows, new.key is added, " app.name " is trimmed and updates the existing row,
  // and the row without a key is skipped. That gives 1 added, 1 updated and a total of 2.
  ASSERT_TRUE(write_translation_sheet(book, {row("new.key", "新", "New", "new"), row(" app.name ", "导入的", "", "app"),
                                             row("", "无键", "no key", "x")}));
  auto r = i18n_import(dir.path(), book, translations);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"added":1,"updated":1,"total":2})");
  const auto rows = stored();
  EXPECT_EQ(rows.at("app.name").row, row("app.name", "导入的", "", "app"));  // an empty cell empties the text
  EXPECT_EQ(rows.at("new.key").row, row("new.key", "新", "New", "new"));
  EXPECT_EQ(translations.translate("new.key"), "新");

  // A key twice: counted once as added and once as updated; the later row wins.
  ASSERT_TRUE(write_translation_sheet(book, {row("dup.key", "一", "1", "d"), row("dup.key", "二", "2", "d")}));
  r = i18n_import(dir.path(), book, translations);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"added":1,"updated":1,"total":2})");
  EXPECT_EQ(stored().at("dup.key").row.zh, "二");
}

TEST_F(I18nCommands, ImportFailingAtTheThirdRowWritesNothing) {
  const auto book = dir / "in.xlsx";
  ASSERT_TRUE(write_translation_sheet(book, {row("first.key", "一", "1"), row("app.name", "二", "2", "app"),
                                             row("third.key", "三", "3"), row("fourth.key", "四", "4")}));
  // The trigger lets first.key and app.name through and aborts at third.key. Two writes have then
  // already happened, so unchanged rows afterwards show that the import rolls back as a whole.
  test::exec_sql(dir.path(),
                 "CREATE TRIGGER refuse_third BEFORE INSERT ON messages WHEN NEW.key = 'third.key' "
                 "BEGIN SELECT RAISE(ABORT, 'third row refused'); END;");
  // Puts a cache in place that differs from the database, so the lookups at the end can tell that
  // the import refilled it.
  translations.replace({row("cached", "缓存", "cache")});
  const auto before = stored();
  const auto r = i18n_import(dir.path(), book, translations);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "保存翻译条目失败：third row refused");
  EXPECT_EQ(stored(), before);
  // The cache holds what the initialisation at the start of the import left.
  EXPECT_EQ(translations.translate("first.key"), "first.key");
  EXPECT_EQ(translations.translate("app.name"), "澈舟文件传输");
}

TEST_F(I18nCommands, ImportOfAHostileWorkbookChangesNothing) {
  const auto before = stored();
  const auto book = dir / "bad.xlsx";
  // An xlsx file is a zip archive, and these first four bytes are the mark of one. A look at the
  // start of the file would pass, so the error has to come from reading further.
  test::write_text_file(book, "PK\x03\x04 not really a zip");
  const auto r = i18n_import(dir.path(), book, translations);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("无法读取 Excel 文件：")) << r.error();
  EXPECT_EQ(stored(), before);
}

TEST_F(I18nCommands, ExportThenImportRoundTripsEveryRow) {
  // Gathers what a spreadsheet can easily lose: outer spaces, a line break, a tab, a control
  // character, text that looks like the _xHHHH_ escape, XML markup characters and a module with
  // leading zeros.
  ASSERT_TRUE(i18n_upsert_row(
      dir.path(), row("tricky.key", "  前后空格  ", "line\nbreak\ttab \x01 _x0041_ & <b>", "007"), translations));
  // Both texts look like numbers and must come back as the same strings, not as numeric cells.
  ASSERT_TRUE(i18n_upsert_row(dir.path(), row("number.key", "12", "1e5", ""), translations));
  const auto before = stored();
  const auto book = dir / "out/deeper/export.xlsx";  // the folders do not exist yet
  ASSERT_TRUE(i18n_export(dir.path(), book));
  EXPECT_TRUE(test::fs::exists(book));
  EXPECT_FALSE(test::fs::exists(export_temp_path(book)));

  auto r = i18n_import(dir.path(), book, translations);
  ASSERT_TRUE(r) << r.error();
  // The workbook goes back into the same database, so each of its n rows counts as updated and
  // none as added.
  const std::string n = std::to_string(before.size());
  EXPECT_EQ(*r, R"({"added":0,"updated":)" + n + R"(,"total":)" + n + "}");
  auto after = stored();
  // The import stamps the rows anew, so the old stamps are copied over before the two maps are
  // compared.
  for (auto& [key, s] : after) s.updated_at = before.at(key).updated_at;
  EXPECT_EQ(after, before);

  TempDir scratch;
  const auto seen = test::inspect_with_openpyxl(book, scratch);
  // The skip ends the test here; the round trip above has already been checked.
  if (!seen) GTEST_SKIP() << "python3-openpyxl is not installed; the independent-reader check is skipped";
  ASSERT_FALSE(seen->contains("error")) << seen->dump();
  EXPECT_EQ((*seen)["sheets"], nlohmann::json::array({"messages"}));
  EXPECT_TRUE((*seen)["freeze"].is_null());  // exports leave the header unfrozen
  EXPECT_EQ((*seen)["types"], nlohmann::json::array({"s"}));
  const auto& rows = (*seen)["rows"];
  ASSERT_EQ(rows.size(), before.size() + 1);
  EXPECT_EQ(rows[0], nlohmann::json::array({"module", "key", "zh", "en"}));
  // openpyxl shows a control character the way the file stores it.
  const auto as_stored = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      // Without the cast, bytes of UTF-8 text would be negative where char is signed, and would be
      // escaped as control characters.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
        // "_x0001_" takes seven characters and the closing zero the eighth.
        char buf[8];
        std::snprintf(buf, sizeof buf, "_x%04X_", static_cast<unsigned>(c));
        out += buf;
      } else {
        out += c;
      }
    }
    return out;
  };
  // Row 0 is the header. The map is ordered by key and the sheet is not, so each row is matched
  // through its key in column 1.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& s = before.at(rows[i][1].get<std::string>()).row;
    EXPECT_EQ(rows[i],
              nlohmann::json::array({as_stored(s.module), as_stored(s.key), as_stored(s.zh), as_stored(s.en)}));
  }
  const std::vector<double> widths = (*seen)["widths"];
  const double expected[] = {14, 36, 44, 60};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(widths[i], expected[i], 1.0);
}

TEST_F(I18nCommands, ExportFailures) {
  // The parent folder cannot be made.
  test::write_text_file(dir / "plain-file", "x");
  auto r = i18n_export(dir.path(), dir / "plain-file/sub/out.xlsx");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("无法创建导出目录：")) << r.error();

  // The target cannot be replaced (a folder with content stands there):
  // neither the target nor a temporary file changes.
  const auto target = dir / "held.xlsx";
  // A folder that isn't empty can't be replaced by a file, so the export gets as far as the last
  // step and fails there.
  test::write_text_file(target / "inside", "keep");
  r = i18n_export(dir.path(), target);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("替换 Excel 文件失败，请先关闭该文件：")) << r.error();
  EXPECT_FALSE(test::fs::exists(export_temp_path(target)));
  EXPECT_TRUE(test::fs::exists(target / "inside"));

  // A text beyond what a spreadsheet cell holds.
  ASSERT_TRUE(i18n_upsert_row(dir.path(), row("long.key", std::string(40000, 'a'), "", ""), translations));
  const auto other = dir / "long.xlsx";
  // Excel allows 32,767 characters in a cell. The database accepts the 40,000, so the limit shows
  // only at export, which leaves no file behind.
  r = i18n_export(dir.path(), other);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写入翻译内容失败：")) << r.error();
  EXPECT_FALSE(test::fs::exists(other));
  EXPECT_FALSE(test::fs::exists(export_temp_path(other)));
}

TEST(I18nExport, TemporaryFileName) {
  // Only the last extension gives way to ".tmp.xlsx", so archive.tar.gz keeps its ".tar". A
  // leading dot doesn't begin an extension, so .hidden stays whole. The temporary file stays in
  // the target's folder.
  const std::pair<const char*, const char*> cases[] = {
      {"/d/out.xlsx", "/d/out.tmp.xlsx"},
      {"/d/out", "/d/out.tmp.xlsx"},
      {"/d/archive.tar.gz", "/d/archive.tar.tmp.xlsx"},
      {"/d/.hidden", "/d/.hidden.tmp.xlsx"},
      {"rel.xlsx", "rel.tmp.xlsx"},
  };
  for (const auto& [target, temp] : cases) EXPECT_EQ(export_temp_path(target).string(), temp);
  EXPECT_EQ(format_excel_error("Error creating output xlsx file."),
            "保存 Excel 文件失败：Error creating output xlsx file.");
}

TEST_F(I18nCommands, SetLangSwitchesAndRefreshesTheShell) {
  std::vector<std::string> calls;
  I18nShellHooks shell;
  // Translates at the moment of the call, so the recorded text shows that the language was
  // switched before the tray was refreshed.
  shell.refresh_tray_texts = [&] { calls.push_back("tray:" + translations.translate("app.name")); };
  shell.refresh_share_context_menu = [&] { calls.push_back("menu"); };
  shell.set_main_window_title = [&](const std::string& title) { calls.push_back("title:" + title); };
  struct Case {
    std::string lang;
    bool english;
  };
  // A language counts as English when it begins with lower-case "en". So "english" passes, while
  // "EN" and "e" select Chinese.
  const Case cases[] = {{"en", true}, {"en-US", true}, {"zh", false},    {"EN", false},
                        {"", false},  {"e", false},    {"english", true}};
  for (const Case& c : cases) {
    calls.clear();
    ASSERT_TRUE(i18n_set_lang(c.lang, shell, translations));
    EXPECT_EQ(translations.english(), c.english) << c.lang;
    const std::string name = c.english ? "Tosvari File Transfer" : "澈舟文件传输";
    // The order is part of the check: tray, context menu, then window title.
    EXPECT_EQ(calls, (std::vector<std::string>{"tray:" + name, "menu", "title:" + name})) << c.lang;
  }
  EXPECT_EQ(*i18n_set_lang("en", I18nShellHooks{}, translations), "null");  // no shell: nothing to refresh
  EXPECT_EQ(translations.translate("backend.sender.filesOnly"), "Only files can be sent");
}

TEST_F(I18nCommands, OpenDirRevealsTheDatabase) {
  // The fixture's own folder already has a database; a new one shows that opening creates it
  // first.
  TempDir fresh;
  std::string revealed;
  I18nShellHooks shell;
  shell.reveal_in_explorer = [&](const std::string& path) { revealed = path; };
  ASSERT_TRUE(i18n_open_dir(fresh.path(), shell, translations));
  // The hook gets the path of the database file, not of its folder.
  EXPECT_EQ(revealed, (fresh / "i18n/messages.db").string());
  EXPECT_TRUE(test::fs::exists(revealed));
}

}  // namespace
}  // namespace corvane::i18n
