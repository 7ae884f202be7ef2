#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/i18n/i18n_row.hpp"
#include "common/i18n/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::i18n {

// `<data>/i18n`, `<data>/i18n/messages.db` and the user's seed workbook.
std::filesystem::path translation_dir(const std::filesystem::path& data_dir);
std::filesystem::path translation_db_path(const std::filesystem::path& data_dir);
std::filesystem::path translation_seed_workbook_path(const std::filesystem::path& data_dir);

class TranslationDb;

// A prepared statement borrowed from a connection's cache; reset and
// unbound when it goes out of scope.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  // One step: true when it produced a row, false when done; an error text
  // (the database's message) otherwise.
  I18nResult<bool> step();
  I18nResult<void> run();  // steps until done
  I18nResult<std::string> text(int column) const;
  std::int64_t integer(int column) const;

 private:
  friend class TranslationDb;
  Statement(TranslationDb* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  TranslationDb* db_;
  sqlite3_stmt* stmt_;
};

// One connection to the translation database. Used by one thread at a time
// and closed when it goes out of scope; nothing keeps a connection between
// calls.
class TranslationDb {
 public:
  TranslationDb(TranslationDb&& other) noexcept;
  TranslationDb& operator=(TranslationDb&&) = delete;
  TranslationDb(const TranslationDb&) = delete;
  ~TranslationDb();

  // A statement from the cache of up to 16 prepared ones, else newly prepared.
  I18nResult<Statement> prepare(std::string_view sql);
  // Runs a batch of statements without parameters; the error is the
  // database's message.
  I18nResult<void> exec(const std::string& sql);
  std::string last_error() const;
  bool in_transaction() const;
  sqlite3* handle() const { return db_; }

 private:
  friend I18nResult<TranslationDb> open_translation_db(const std::filesystem::path& data_dir);
  friend class Statement;
  explicit TranslationDb(sqlite3* db) : db_(db) {}
  void give_back(sqlite3_stmt* stmt);

  struct Cached {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  static constexpr std::size_t kCacheSize = 16;
  sqlite3* db_;
  std::vector<Cached> cache_;  // most recently returned last
};

// Creates `<data>/i18n`, opens or creates messages.db (write-ahead log,
// 5000 ms busy time-out) and creates the table and index when absent.
I18nResult<TranslationDb> open_translation_db(const std::filesystem::path& data_dir);

// Every row, ordered by module, then key, both ignoring ASCII case.
I18nResult<std::vector<I18nRow>> load_translation_rows(TranslationDb& db);
// Insert, or replace the three texts of an existing key; the key is trimmed.
I18nResult<void> upsert_translation_row(TranslationDb& db, const I18nRow& row);
// Insert unless the (trimmed) key exists, which keeps all its columns.
I18nResult<void> insert_translation_row_if_missing(TranslationDb& db, const I18nRow& row);

}  // namespace corvane::i18n
