/*
 * Carries out the translation editor's actions on the database and brings the translations in
 * memory into line. An edit is stored first, then the whole table is read back into memory. Import
 * puts its writes into one transaction, while export goes from the database to a temporary file
 * and then over the target. A step that fails ends the command with its error text.
 */
#include "common/i18n/commands.hpp"

#include <algorithm>
#include <system_error>

#include "common/i18n/database.hpp"
#include "common/i18n/init.hpp"
#include "common/i18n/text.hpp"
#include "common/i18n/translation_workbook.hpp"
#include "common/i18n/workbook_writer.hpp"
#include "common/util/text.hpp"

namespace corvane::i18n {
namespace {

constexpr const char* kNull = "null";

// Reads everything before replacing anything: when the read fails, the translations in memory stay
// as they were, although the change before it is already stored.
I18nResult<void> reload_cache(TranslationDb& db, Translations& translations) {
  auto rows = load_translation_rows(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  translations.replace(std::move(*rows));
  return {};
}

struct ImportCounts {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
};

// Counts by looking each key up just before writing it. A key that occurs twice in the workbook
// and not in the table counts once as added and once as updated, because the second lookup sees
// the first write.
I18nResult<ImportCounts> import_rows(TranslationDb& db, const std::vector<I18nRow>& rows) {
  ImportCounts counts;
  for (const I18nRow& row : rows) {
    const std::string_view key = util::trim_white_space(row.key);
    // Rows without a key are passed over and enter neither count.
    if (key.empty()) continue;
    bool existed = false;
    {
      // The inner block ends the lookup before the write: leaving it resets the statement and
      // returns it to the cache, where the next row finds it again.
      auto stmt = db.prepare("SELECT 1 FROM messages WHERE key = ?1");
      if (!stmt) return failure("读取翻译条目失败：" + stmt.error());
      stmt->bind(1, key);
      auto exists = stmt->step();
      if (!exists) return failure("读取翻译条目失败：" + exists.error());
      existed = *exists;
    }
    if (auto r = upsert_translation_row(db, row); !r) return std::unexpected(std::move(r.error()));
    ++(existed ? counts.updated : counts.added);
  }
  return counts;
}

}  // namespace

// "texts.xlsx" gives "texts.tmp.xlsx" in the same folder, which keeps the later rename within one
// file system.
std::filesystem::path export_temp_path(const std::filesystem::path& target) {
  std::filesystem::path name = target.filename();
  name.replace_extension("tmp.xlsx");
  return target.parent_path() / name;
}

CommandOutcome i18n_load(const std::filesystem::path& data_dir, Translations& translations) {
  if (auto r = init_translation_db(data_dir, translations); !r) return std::unexpected(std::move(r.error()));
  // Holds the lower-case forms beside the row, so they are computed once per row and not at each
  // comparison.
  struct Sorted {
    std::string module;
    std::string key;
    I18nRow row;
  };
  std::vector<Sorted> sorted;
  for (I18nRow& row : translations.rows()) {
    sorted.push_back(Sorted{to_lower_unicode(row.module), to_lower_unicode(row.key), std::move(row)});
  }
  // Rows whose module and key differ only in case compare equal; the stable sort leaves them in
  // the order they came in.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
    return a.module != b.module ? a.module < b.module : a.key < b.key;
  });
  I18nRows result;
  result.rows.reserve(sorted.size());
  for (Sorted& s : sorted) result.rows.push_back(std::move(s.row));
  return json::to_json(result, 64 * result.rows.size() + 16);
}

CommandOutcome i18n_upsert_row(const std::filesystem::path& data_dir, I18nRow row, Translations& translations) {
  // Trimmed before the test, so a key of blanks alone is refused as empty.
  row.key = std::string(util::trim_white_space(row.key));
  if (row.key.empty()) return std::unexpected("翻译键名不能为空");
  auto db = open_translation_db(data_dir);
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto r = upsert_translation_row(*db, row); !r) return std::unexpected(std::move(r.error()));
  if (auto r = reload_cache(*db, translations); !r) return std::unexpected(std::move(r.error()));
  return kNull;
}

// The key is matched as given, without the trimming that storing applies: " app.name" does not
// delete "app.name".
CommandOutcome i18n_delete_row(const std::filesystem::path& data_dir, std::string_view key,
                               Translations& translations) {
  auto db = open_translation_db(data_dir);
  if (!db) return std::unexpected(std::move(db.error()));
  {
    auto stmt = db->prepare("DELETE FROM messages WHERE key = ?1");
    if (!stmt) return std::unexpected("删除翻译条目失败：" + stmt.error());
    stmt->bind(1, key);
    if (auto r = stmt->run(); !r) return std::unexpected("删除翻译条目失败：" + r.error());
  }
  if (auto r = reload_cache(*db, translations); !r) return std::unexpected(std::move(r.error()));
  return kNull;
}

CommandOutcome i18n_import(const std::filesystem::path& data_dir, const std::filesystem::path& path,
                           Translations& translations) {
  if (auto r = init_translation_db(data_dir, translations); !r) return std::unexpected(std::move(r.error()));
  // The workbook is read before the transaction begins, so a file that cannot be read leaves the
  // table's rows alone and no lock is held while parsing.
  auto rows = read_translation_workbook(path);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto db = open_translation_db(data_dir);
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto r = db->exec("BEGIN DEFERRED"); !r) return std::unexpected("无法开始导入事务：" + r.error());
  auto counts = import_rows(*db, *rows);
  if (!counts) {
    (void)db->exec("ROLLBACK");
    return std::unexpected(std::move(counts.error()));
  }
  if (auto r = db->exec("COMMIT"); !r) {
    // A failed COMMIT can leave the transaction open, for instance when the database is busy, or
    // may already have ended it; a rollback is sent only in the first case.
    if (db->in_transaction()) (void)db->exec("ROLLBACK");
    return std::unexpected("提交导入事务失败：" + r.error());
  }
  if (auto r = reload_cache(*db, translations); !r) return std::unexpected(std::move(r.error()));
  // The total is the number of rows written by this import, not the size of the table.
  const I18nImportResult result{counts->added, counts->updated, counts->added + counts->updated};
  return json::to_json(result);
}

CommandOutcome i18n_export(const std::filesystem::path& data_dir, const std::filesystem::path& path) {
  auto db = open_translation_db(data_dir);
  if (!db) return std::unexpected(std::move(db.error()));
  auto rows = load_translation_rows(*db);
  if (!rows) return std::unexpected(std::move(rows.error()));

  const auto parent = path.parent_path();
  // A bare file name has an empty parent: there is no folder to create.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected("无法创建导出目录：" + ec.message());
  }
  const auto temp = export_temp_path(path);
  if (auto r = write_translation_sheet(temp, *rows); !r) return std::unexpected(std::move(r.error()));
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    // Removing the temporary file gets its own error code, so `ec` still holds the rename's error
    // for the message.
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected("替换 Excel 文件失败，请先关闭该文件：" + ec.message());
  }
  return kNull;
}

CommandOutcome i18n_open_dir(const std::filesystem::path& data_dir, const I18nShellHooks& shell,
                             Translations& translations) {
  if (auto r = init_translation_db(data_dir, translations); !r) return std::unexpected(std::move(r.error()));
  if (shell.reveal_in_explorer) shell.reveal_in_explorer(translation_db_path(data_dir).string());
  return kNull;
}

CommandOutcome i18n_set_lang(std::string_view lang, const I18nShellHooks& shell, Translations& translations) {
  // The test is case-sensitive: "en-US" selects English, "EN" does not.
  translations.set_english(lang.starts_with("en"));
  // Language and rows are set before the hooks run, since these rebuild their texts from them.
  translations.ensure_loaded();
  if (shell.refresh_tray_texts) shell.refresh_tray_texts();
  if (shell.refresh_share_context_menu) shell.refresh_share_context_menu();
  if (shell.set_main_window_title) shell.set_main_window_title(translations.translate("app.name"));
  return kNull;
}

}  // namespace corvane::i18n
