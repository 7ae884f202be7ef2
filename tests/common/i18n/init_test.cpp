/*
 * Checks how init_translation_db brings a folder's translation database up to date: it makes the
 * table, seeds it when empty, adds missing built-in and extra keys, replaces known old texts and
 * refills the cache. Tests first put the folder into some state, such as empty, initialised,
 * edited by SQL, holding a workbook or damaged, then run the initialisation and compare the stored
 * rows or the cache. It must be repeatable, which is why several tests run it twice with a change
 * in between. The last one uses the row writers and the loader directly.
 */
#include "common/i18n/init.hpp"

#include <gtest/gtest.h>

#include "common/i18n/database.hpp"
#include "common/i18n/workbook_writer.hpp"
#include "support.hpp"

namespace corvane::i18n {
namespace {

using test::row;
using test::StoredRow;
using test::TempDir;

// A small built-in set carrying the keys the migrations touch, with their
// current texts.
std::vector<I18nRow> builtin_rows() {
  return {
      row("app.name", "澈舟文件传输", "Tosvari File Transfer", "app"),
      row("chat.copyText", "复制", "Copy", "chat"),
      row("security.runAnyway", "仍然运行", "Run anyway", "security"),
      row("remote.waitingConfirm", "等待对方确认", "Waiting for {name}", "remote"),
      row("status.shareEndedNotice", "对方结束了共享", "The other device ended sharing", "status"),
      row("  ", "空键", "", "m"),  // a blank key is skipped by every consumer
      row("backend.commands.notFolder", "这个路径不是文件夹", "This path is not a folder", "backend.commands"),
  };
}

std::vector<I18nRow> extra_rows() {
  return {row("backend.hotkey.invalid", "不支持的快捷键", "Unsupported shortcut", "backend"),
          row("chat.copyText", "额外", "Extra", "chat")};  // present already: never replaces
}

// Nothing is initialised here, so the folder starts empty and a test can prepare it before the
// first run.
class I18nInit : public ::testing::Test {
 protected:
  // Has to come before translations, which takes seed.builtin() when it is constructed.
  test::FixtureSeed seed{builtin_rows(), extra_rows()};
  Translations translations{seed.builtin()};
  TempDir dir;
  std::map<std::string, StoredRow> rows() const { return test::stored_rows(dir.path()); }
};

TEST_F(I18nInit, FreshFolderGetsEveryRowThenTheFixedUpdates) {
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  EXPECT_TRUE(test::fs::exists(dir / "i18n/messages.db"));
  const auto stored = rows();
  EXPECT_EQ(stored.size(), 7u);  // six built-in keys and one new extra key
  // The built-in text of this key is itself one of the old texts, so a row seeded a moment ago is
  // changed as well. The updates must therefore run after the seeding.
  EXPECT_EQ(stored.at("security.runAnyway").row, row("security.runAnyway", "运行", "Run", "security"));
  EXPECT_EQ(stored.at("chat.copyText").row, row("chat.copyText", "复制", "Copy", "chat"));
  EXPECT_EQ(stored.at("backend.hotkey.invalid").row.module, "backend");
  EXPECT_FALSE(stored.contains(""));
  EXPECT_GT(stored.at("app.name").updated_at, 1'600'000'000);

  translations.set_english(true);
  EXPECT_EQ(translations.translate("security.runAnyway"), "Run");
  EXPECT_EQ(translations.rows().size(), 7u);  // the cache equals the database
}

TEST_F(I18nInit, SecondInitialisationChangesNothing) {
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  // Mark every row so that a rewrite, even within the same second, shows.
  test::exec_sql(dir.path(), "UPDATE messages SET updated_at = 1");
  const auto before = rows();
  // The comparison includes updated_at, so writing the same text again would fail too.
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  EXPECT_EQ(rows(), before);
}

TEST_F(I18nInit, MigrationsReplaceOnlyOldTexts) {
  // Opening makes the table but adds no rows, which leaves room to insert old texts before the
  // first initialisation.
  ASSERT_TRUE(open_translation_db(dir.path()));
  test::exec_sql(dir.path(),
                 "INSERT INTO messages (key, zh, en, module) VALUES "
                 "('app.name', '澈舟局域网传输', 'Tosvari LAN Transfer', 'app'),"
                 "('chat.copyText', '复制文本', 'Copy text', 'chat'),"
                 "('remote.waitingConfirm', '等待「{name}」确认', 'Waiting', 'remote'),"
                 "('status.shareEndedNotice', '「{name}」结束了共享', '\"{name}\" ended sharing', 'status'),"
                 "('security.runAnyway', '仍然运行 ', 'Run anyway!', 'security')");
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  const auto stored = rows();
  // Both languages held the old text, so both are replaced.
  EXPECT_EQ(stored.at("app.name").row, row("app.name", "澈舟文件传输", "Tosvari File Transfer", "app"));
  EXPECT_EQ(stored.at("chat.copyText").row, row("chat.copyText", "复制", "Copy", "chat"));
  EXPECT_EQ(stored.at("remote.waitingConfirm").row.zh, "等待对方确认");
  EXPECT_EQ(stored.at("remote.waitingConfirm").row.en, "Waiting");  // only zh migrates for this key
  EXPECT_EQ(stored.at("status.shareEndedNotice").row,
            row("status.shareEndedNotice", "对方结束了共享", "The other device ended sharing", "status"));
  // Not byte for byte the old texts: left alone.
  EXPECT_EQ(stored.at("security.runAnyway").row, row("security.runAnyway", "仍然运行 ", "Run anyway!", "security"));
}

TEST_F(I18nInit, UserEditsSurviveTheMigrations) {
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  // The edits include an emptied en, which must not be filled in again, and a zh that lacks only
  // the last word of the old waitingConfirm text, which must not be taken for it.
  test::exec_sql(dir.path(),
                 "UPDATE messages SET zh = '我的传输', en = 'My Transfer' WHERE key = 'app.name';"
                 "UPDATE messages SET zh = '拷贝', en = '' WHERE key = 'chat.copyText';"
                 "UPDATE messages SET zh = '等待「{name}」', en = 'Hold on' WHERE key = 'remote.waitingConfirm';"
                 "INSERT INTO messages (key, zh, en, module) VALUES ('user.own', '自己的', 'Own', 'user');");
  const auto edited = rows();
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  EXPECT_EQ(rows(), edited);
  EXPECT_EQ(translations.translate("app.name"), "我的传输");
}

TEST_F(I18nInit, DeletedBuiltinKeysReturnOthersDoNot) {
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  // One key comes from the built-in rows and one from the extra rows; missing keys of both lists
  // are put back.
  test::exec_sql(dir.path(), "DELETE FROM messages WHERE key IN ('chat.copyText', 'backend.hotkey.invalid')");
  // A key in neither list has no source to return from once its row is deleted.
  test::exec_sql(
      dir.path(),
      "INSERT INTO messages (key, zh) VALUES ('user.gone', 'x'); DELETE FROM messages WHERE key = 'user.gone'");
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  const auto stored = rows();
  EXPECT_EQ(stored.at("chat.copyText").row, row("chat.copyText", "复制", "Copy", "chat"));
  EXPECT_TRUE(stored.contains("backend.hotkey.invalid"));
  EXPECT_FALSE(stored.contains("user.gone"));
}

TEST_F(I18nInit, SeedsFromTheUsersWorkbookWhenReadable) {
  test::fs::create_directories(dir / "i18n");
  ASSERT_TRUE(write_translation_sheet(dir / "i18n/messages.xlsx", {row("app.name", "用户的名字", "User name", "app"),
                                                                   row("user.key", "用户", "User", "user")}));
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  const auto stored = rows();
  EXPECT_EQ(stored.at("app.name").row.zh, "用户的名字");  // the workbook's text is kept
  EXPECT_TRUE(stored.contains("user.key"));
  EXPECT_TRUE(stored.contains("chat.copyText"));  // built-in keys it lacks are merged in
  // The seven rows of a plain first run plus user.key; app.name is in both sources and counts
  // once.
  EXPECT_EQ(stored.size(), 8u);
}

TEST_F(I18nInit, UnreadableUserWorkbookFallsBackToTheBuiltinSet) {
  test::write_text_file(dir / "i18n/messages.xlsx", "not a workbook");
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  // A workbook that can't be read is no error: the result has the same seven rows as without it.
  EXPECT_EQ(rows().size(), 7u);
}

TEST_F(I18nInit, UserWorkbookIsIgnoredOnceTheDatabaseHasRows) {
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  // The workbook serves only to seed an empty table. Now that rows exist, its app.name must not
  // reach the database.
  ASSERT_TRUE(write_translation_sheet(dir / "i18n/messages.xlsx", {row("app.name", "用户的名字", "User name", "app")}));
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  EXPECT_EQ(rows().at("app.name").row.zh, "澈舟文件传输");
}

TEST_F(I18nInit, FailuresAreTextsAndKeepTheCache) {
  // A marker that is in no database: if it still translates at the end, the failed runs left the
  // cache alone.
  translations.replace({row("k", "旧", "old")});
  // The folder i18n cannot be made: a file stands in its place.
  test::write_text_file(dir / "i18n", "file");
  auto r = init_translation_db(dir.path(), translations);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("无法创建翻译目录：")) << r.error();

  // A table of another shape: the writes fail part-way.
  TempDir other;
  // Creates the table first, because the trigger needs one to attach to.
  ASSERT_TRUE(open_translation_db(other.path()));
  test::exec_sql(other.path(),
                 "CREATE TRIGGER no_more BEFORE INSERT ON messages WHEN NEW.key = 'chat.copyText' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  r = init_translation_db(other.path(), translations);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "写入翻译条目失败：refused");
  // Initialisation isn't one transaction, unlike an import. app.name stands before chat.copyText
  // in the built-in list, so it was written before the trigger refused.
  EXPECT_TRUE(test::stored_rows(other.path()).contains("app.name"));  // earlier writes stay
  EXPECT_EQ(translations.translate("k"), "旧");

  // Not a database at all.
  TempDir broken;
  // The content must not be empty, since SQLite takes an empty file for a new database. The text
  // after the colon below is SQLite's own.
  test::write_text_file(broken / "i18n/messages.db", std::string(4096, 'x'));
  r = init_translation_db(broken.path(), translations);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "无法初始化翻译数据库：file is not a database");
}

TEST_F(I18nInit, OpeningKeepsAnExistingTableAndUsesWal) {
  ASSERT_TRUE(init_translation_db(dir.path(), translations));
  auto db = open_translation_db(dir.path());
  ASSERT_TRUE(db);
  auto stmt = db->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->text(0), "wal");
  auto loaded = load_translation_rows(*db);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), 7u);
}

TEST(I18nDatabase, RowWritersTrimOnlyTheKey) {
  TempDir dir;
  auto db = open_translation_db(dir.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(upsert_translation_row(*db, row("  k.trim\u3000", " zh ", " en ", " mod ")));
  // Finds the row only because the upsert above stored the key without its spaces and U+3000; the
  // row then stays as it was.
  ASSERT_TRUE(insert_translation_row_if_missing(*db, row("k.trim", "other", "other", "other")));
  ASSERT_TRUE(upsert_translation_row(*db, row("k.b", "b", "b", "B")));
  ASSERT_TRUE(upsert_translation_row(*db, row("K.a", "a", "a", "b")));
  auto loaded = load_translation_rows(*db);
  ASSERT_TRUE(loaded);
  // Ordered by module, then key, ignoring ASCII case.
  EXPECT_EQ(*loaded, (std::vector<I18nRow>{row("k.trim", " zh ", " en ", " mod "), row("K.a", "a", "a", "b"),
                                           row("k.b", "b", "b", "B")}));
  // An upsert replaces all the texts, also with empty ones. The module is now empty, which still
  // sorts first, so front() finds this row.
  ASSERT_TRUE(upsert_translation_row(*db, row("k.trim", "新", "", "")));
  loaded = load_translation_rows(*db);
  EXPECT_EQ(loaded->front(), row("k.trim", "新", "", ""));
}

}  // namespace
}  // namespace corvane::i18n
