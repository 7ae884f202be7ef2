/*
 * Brings the translation database under a data directory up to date and hands its rows to the
 * in-memory translations. An empty table is seeded first; then absent built-in keys are inserted,
 * outdated texts are migrated, extra rows are added and the whole table is loaded. The inserts
 * leave an existing key as it is, so a changed built-in text reaches an old database only through
 * the migration tables. One connection serves all the steps, and loading comes last so that the
 * map sees every write.
 */
#include "common/i18n/init.hpp"

#include <array>
#include <string_view>
#include <system_error>

#include "common/i18n/database.hpp"
#include "common/i18n/translation_workbook.hpp"
#include "common/util/text.hpp"

namespace corvane::i18n {
namespace {

// Leads only the errors of the UPDATE steps; errors from opening, inserting and loading are passed
// on as they come.
constexpr std::string_view kUpdateLead = "更新翻译条目失败：";

// Chinese texts of earlier releases, replaced by the built-in one.
struct ZhMigration {
  std::string_view key;
  std::string_view old_zh;
};
// The new text is not listed here: it is looked up in the built-in rows by key, and a key they
// lack is skipped. A "chat.copyText" row whose zh is still "复制文本" gets the built-in zh, while any
// other zh stays.
constexpr std::array<ZhMigration, 12> kZhMigrations{{
    {"remoteAccess.desc", "「{name}」请求访问文件"},
    {"remote.waitingConfirm", "等待「{name}」确认"},
    {"remote.accessTitle", "访问「{name}」的文件"},
    {"status.accessRequestToast", "{name} 请求访问你的文件"},
    {"status.accessGrantedToast", "已获得「{name}」的访问权限"},
    {"status.remoteAccessRequested", "已向「{name}」发起访问申请"},
    {"status.remoteAccessCut", "「{name}」已切断远程访问"},
    {"status.peerAccessDisconnected", "已断开「{name}」的访问"},
    {"sharedAccess.controlling", "{name} 正在访问文件"},
    {"backend.commands.remoteTrustRequired", "仅互信设备可远程访问"},
    {"chat.copyText", "复制文本"},
    {"file.richNote", "富文本便签"},
}};

// These carry both texts themselves and need no built-in row. Each WHERE repeats the old text, so
// a row that was already changed no longer matches.
constexpr std::array<std::string_view, 5> kFixedUpdates{
    "UPDATE messages SET en = 'Copy' WHERE key = 'chat.copyText' AND en = 'Copy text'",
    "UPDATE messages SET zh = '运行' WHERE key = 'security.runAnyway' AND zh = '仍然运行'",
    "UPDATE messages SET en = 'Run' WHERE key = 'security.runAnyway' AND en = 'Run anyway'",
    "UPDATE messages SET zh = '澈舟文件传输' WHERE key = 'app.name' AND zh = '澈舟局域网传输'",
    "UPDATE messages SET en = 'Tosvari File Transfer' WHERE key = 'app.name' AND en = 'Tosvari LAN Transfer'",
};

// Share notices that named the peer; both texts are compared and replaced
// on their own.
struct ShareMigration {
  std::string_view key;
  std::string_view old_zh;
  std::string_view old_en;
};
constexpr std::array<ShareMigration, 6> kShareMigrations{{
    {"status.shareRequestNotice", "「{name}」向你发起共享文件请求", "\"{name}\" requests to share files with you"},
    {"status.shareRequestSelfNotice", "已向「{name}」发起共享文件请求", "Sharing request sent to \"{name}\""},
    {"status.shareStartedNotice", "「{name}」已开启共享", "\"{name}\" started sharing"},
    {"status.shareEndedNotice", "「{name}」结束了共享", "\"{name}\" ended sharing"},
    {"status.shareDeniedNotice", "「{name}」拒绝了共享请求", "\"{name}\" declined the sharing request"},
    {"status.shareDeniedSelfNotice", "已拒绝「{name}」的共享请求", "Declined \"{name}\"'s sharing request"},
}};

// The result points into rows and is valid only while that vector is left unchanged.
const I18nRow* find_builtin(const std::vector<I18nRow>& rows, std::string_view key) {
  for (const I18nRow& row : rows) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

// SQL cannot bind a column name as a parameter, so the column picks one of two fixed statements;
// anything but "zh" means en. Matching no row is a success, as with a text the user has edited.
I18nResult<void> replace_if_unchanged(TranslationDb& db, std::string_view column, std::string_view key,
                                      std::string_view new_text, std::string_view old_text) {
  const std::string sql = column == "zh" ? "UPDATE messages SET zh = ?1 WHERE key = ?2 AND zh = ?3"
                                         : "UPDATE messages SET en = ?1 WHERE key = ?2 AND en = ?3";
  auto stmt = db.prepare(sql);
  if (!stmt) return failure(std::string(kUpdateLead) + stmt.error());
  stmt->bind(1, new_text).bind(2, key).bind(3, old_text);
  if (auto r = stmt->run(); !r) return failure(std::string(kUpdateLead) + r.error());
  return {};
}

I18nResult<void> insert_missing(TranslationDb& db, const std::vector<I18nRow>& rows) {
  for (const I18nRow& row : rows) {
    if (util::is_blank(row.key)) continue;
    if (auto r = insert_translation_row_if_missing(db, row); !r) return r;
  }
  return {};
}

// A count that fails also gives 0, which sends the caller down the seeding path; the inserts there
// still keep existing keys.
std::int64_t count_rows(TranslationDb& db) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM messages");
  if (!stmt) return 0;
  auto row = stmt->step();
  return row && *row ? stmt->integer(0) : 0;
}

// An existing workbook that can be read wins. Its read error is dropped and the built-in rows are
// used instead; if those fail too, the result is empty and seeding inserts nothing.
std::vector<I18nRow> seed_rows(const std::filesystem::path& data_dir, const BuiltinTranslations& builtin) {
  std::error_code ec;
  const auto seed = translation_seed_workbook_path(data_dir);
  const auto status = std::filesystem::status(seed, ec);
  if (!ec && std::filesystem::exists(status)) {
    if (auto rows = read_translation_workbook(seed)) return std::move(*rows);
  }
  auto rows = builtin.template_rows();
  return rows ? std::move(*rows) : std::vector<I18nRow>{};
}

I18nResult<void> migrate(TranslationDb& db, const std::vector<I18nRow>& builtin) {
  for (const ZhMigration& m : kZhMigrations) {
    const I18nRow* row = find_builtin(builtin, m.key);
    if (!row) continue;
    if (auto r = replace_if_unchanged(db, "zh", m.key, row->zh, m.old_zh); !r) return r;
  }
  for (std::string_view sql : kFixedUpdates) {
    if (auto r = db.exec(std::string(sql)); !r) return failure(std::string(kUpdateLead) + r.error());
  }
  if (builtin.empty()) return {};
  for (const ShareMigration& m : kShareMigrations) {
    const I18nRow* row = find_builtin(builtin, m.key);
    if (!row) continue;
    if (auto r = replace_if_unchanged(db, "zh", m.key, row->zh, m.old_zh); !r) return r;
    if (auto r = replace_if_unchanged(db, "en", m.key, row->en, m.old_en); !r) return r;
  }
  return {};
}

}  // namespace

I18nResult<void> init_translation_db(const std::filesystem::path& data_dir, Translations& translations) {
  auto db = open_translation_db(data_dir);
  if (!db) return std::unexpected(std::move(db.error()));
  const BuiltinTranslations& builtin = translations.builtin();

  // Once the table holds a row, the user's workbook is not consulted again.
  if (count_rows(*db) == 0) {
    if (auto r = insert_missing(*db, seed_rows(data_dir, builtin)); !r) return r;
  }

  // Runs after seeding as well, because a user's workbook may lack built-in keys. If the built-in
  // rows cannot be had, merging and migration are both skipped without an error.
  if (auto rows = builtin.template_rows()) {
    if (auto r = insert_missing(*db, *rows); !r) return r;
    if (auto r = migrate(*db, *rows); !r) return r;
  }

  // Coming after the built-in rows, an extra row with the same key does not displace one of them.
  for (const SeedRow& extra : builtin.extra_rows()) {
    if (auto r = insert_translation_row_if_missing(*db, to_row(extra)); !r) return r;
  }

  auto rows = load_translation_rows(*db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  translations.replace(std::move(*rows));
  return {};
}

}  // namespace corvane::i18n
