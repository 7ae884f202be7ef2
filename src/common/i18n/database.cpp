/*
 * Stores the translations in one SQLite table. open_translation_db makes the folder and file, sets
 * up the connection and schema, and returns a TranslationDb that owns the connection. prepare
 * takes a statement out of a small cache, the caller binds and steps it, and the Statement's
 * destructor puts it back. A Statement must therefore end before its database is moved or
 * destroyed.
 */
#include "common/i18n/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "common/util/files.hpp"
#include "common/util/text.hpp"
#include "common/util/unique_fd.hpp"

namespace corvane::i18n {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Run at every opening, so each part must tolerate what already exists. Keys compare byte by byte:
// "App" and "app" are two rows.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS messages ("
    " key TEXT PRIMARY KEY,"
    " zh TEXT NOT NULL DEFAULT '',"
    " en TEXT NOT NULL DEFAULT '',"
    " module TEXT NOT NULL DEFAULT '',"
    " updated_at INTEGER NOT NULL DEFAULT 0"
    ");"
    "CREATE INDEX IF NOT EXISTS idx_messages_module ON messages(module);";

// Takes the same five parameters in the same order as kInsertIfMissing, because write_row binds
// both. An existing row has its other columns all replaced, even by empty texts.
constexpr std::string_view kUpsert =
    "INSERT INTO messages (key, zh, en, module, updated_at) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key) DO UPDATE SET zh = excluded.zh, en = excluded.en, module = excluded.module, "
    "updated_at = excluded.updated_at";
// A key that is already present keeps its row untouched, and the statement still succeeds.
constexpr std::string_view kInsertIfMissing =
    "INSERT OR IGNORE INTO messages (key, zh, en, module, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)";
// NOCASE folds ASCII letters only; i18n_load sorts again by Unicode lower-case forms.
constexpr std::string_view kLoad =
    "SELECT key, zh, en, module FROM messages ORDER BY module COLLATE NOCASE, key COLLATE NOCASE";

std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 is stored as 0.
  return secs < 0 ? 0 : secs;
}

// `lead` is the start of the error text. The key is trimmed here as well, since import hands over
// rows with their keys as read.
I18nResult<void> write_row(TranslationDb& db, std::string_view sql, const I18nRow& row, std::string_view lead) {
  auto stmt = db.prepare(sql);
  if (!stmt) return failure(std::string(lead) + stmt.error());
  stmt->bind(1, util::trim_white_space(row.key))
      .bind(2, row.zh)
      .bind(3, row.en)
      .bind(4, row.module)
      .bind(5, now_seconds());
  if (auto done = stmt->run(); !done) return failure(std::string(lead) + done.error());
  return {};
}

}  // namespace

std::filesystem::path translation_dir(const std::filesystem::path& data_dir) { return data_dir / "i18n"; }
std::filesystem::path translation_db_path(const std::filesystem::path& data_dir) {
  return translation_dir(data_dir) / "messages.db";
}
std::filesystem::path translation_seed_workbook_path(const std::filesystem::path& data_dir) {
  return translation_dir(data_dir) / "messages.xlsx";
}

// ---- Statement --------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement::~Statement() {
  // A moved-from Statement holds null and returns nothing, so each handle goes back once.
  if (stmt_) db_->give_back(stmt_);
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view need not live until
  // the step.
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

// True means a row is ready to be read, false that the statement has finished.
I18nResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return failure(db_->last_error());
}

// Steps to the end and drops any rows, as a write takes full effect only once its statement has
// run to completion.
I18nResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

I18nResult<std::string> Statement::text(int column) const {
  // The type is asked before the text, because reading a number as text may convert the stored
  // value. Numbers are accepted and come out as their text; null and blob are errors.
  const int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_BLOB || type == SQLITE_NULL)
    return failure("invalid column type " + std::string(type == SQLITE_BLOB ? "Blob" : "Null") + " at index " +
                   std::to_string(column) + ", name " + sqlite3_column_name(stmt_, column));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The size is asked after the text, so that it is the size of the UTF-8 form. Copying by size
  // also keeps zero bytes inside the text.
  const int size = sqlite3_column_bytes(stmt_, column);
  std::string out = data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
  if (!util::is_valid_utf8(out))
    return failure("invalid UTF-8 at index " + std::to_string(column) + ", name " + sqlite3_column_name(stmt_, column));
  return out;
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

// ---- TranslationDb ----------------------------------------------------------

TranslationDb::TranslationDb(TranslationDb&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {
  // The source must keep no statements, or its destructor would finalize the same handles again.
  other.cache_.clear();
}

TranslationDb::~TranslationDb() {
  // Statements are finalized before the connection closes; sqlite3_close_v2 would otherwise keep
  // it alive until the last one is gone.
  for (auto& c : cache_) sqlite3_finalize(c.stmt);
  if (db_) sqlite3_close_v2(db_);
}

std::string TranslationDb::last_error() const { return sqlite3_errmsg(db_); }

// SQLite switches autocommit off from BEGIN until the transaction ends, so 0 means one is open.
bool TranslationDb::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

I18nResult<Statement> TranslationDb::prepare(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->sql == sql) {
      sqlite3_stmt* stmt = it->stmt;
      // A statement in use is out of the cache, so preparing the same SQL again meanwhile compiles
      // a second one and does not disturb the first.
      cache_.erase(it);
      return Statement(this, stmt);
    }
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return failure(last_error());
  }
  // SQL that is blank or only a comment compiles without error but gives no statement.
  if (!stmt) return failure("empty statement");
  return Statement(this, stmt);
}

void TranslationDb::give_back(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  // A reset keeps the bound values; clearing them stops one row's texts from reaching the next
  // use.
  sqlite3_clear_bindings(stmt);
  cache_.push_back(Cached{sqlite3_sql(stmt), stmt});
  if (cache_.size() > kCacheSize) {
    // Returned statements go to the back, so the front is the one unused for longest.
    sqlite3_finalize(cache_.front().stmt);
    cache_.erase(cache_.begin());
  }
}

I18nResult<void> TranslationDb::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The text is copied before sqlite3_free releases SQLite's buffer.
    std::string text = message ? message : last_error();
    sqlite3_free(message);
    return failure(std::move(text));
  }
  return {};
}

I18nResult<TranslationDb> open_translation_db(const std::filesystem::path& data_dir) {
  const auto dir = translation_dir(data_dir);
  if (auto ec = util::make_private_folder(dir)) return failure("无法创建翻译目录：" + ec.message());
  std::string name = translation_db_path(data_dir).string();
  // SQLite gives its journals the mode of the database file, and keeps that
  // of a file it finds: made here, both are this user's only.
  util::UniqueFd made(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, util::kPrivateFileMode));
  // URI names are allowed; a relative path that happens to begin with
  // "file:" must still name a plain file.
  if (name.starts_with("file:")) name = "./" + name;
  sqlite3* handle = nullptr;
  // NOMUTEX leaves out SQLite's own locking of the connection: two threads must not use it at the
  // same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    // SQLite can hand out a handle even when opening fails; it supplies the message and must still
    // be closed.
    sqlite3_close_v2(handle);
    return failure("无法打开翻译数据库：" + text);
  }
  // From here `db` owns the handle, so the early returns below close it.
  TranslationDb db(handle);
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  if (auto r = db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !r)
    return failure("无法初始化翻译数据库：" + r.error());
  if (auto r = db.exec(kSchema); !r) return failure("无法初始化翻译数据表：" + r.error());
  return db;
}

I18nResult<std::vector<I18nRow>> load_translation_rows(TranslationDb& db) {
  constexpr std::string_view lead = "无法读取翻译数据库：";
  auto stmt = db.prepare(kLoad);
  if (!stmt) return failure(std::string(lead) + stmt.error());
  std::vector<I18nRow> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return failure(std::string(lead) + more.error());
    if (!*more) break;
    I18nRow row;
    // In the order of the columns in kLoad; a change to either must be made in both.
    std::string* fields[] = {&row.key, &row.zh, &row.en, &row.module};
    for (int i = 0; i < 4; ++i) {
      auto text = stmt->text(i);
      // One unreadable column fails the whole load, so callers never get a partial list.
      if (!text) return failure(std::string(lead) + text.error());
      *fields[i] = std::move(*text);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

I18nResult<void> upsert_translation_row(TranslationDb& db, const I18nRow& row) {
  return write_row(db, kUpsert, row, "保存翻译条目失败：");
}

I18nResult<void> insert_translation_row_if_missing(TranslationDb& db, const I18nRow& row) {
  return write_row(db, kInsertIfMissing, row, "写入翻译条目失败：");
}

}  // namespace corvane::i18n
