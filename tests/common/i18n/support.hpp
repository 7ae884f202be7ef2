#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/i18n/builtin.hpp"
#include "common/i18n/i18n_row.hpp"
#include "support/temp_dir.hpp"

namespace corvane::i18n::test {

namespace fs = std::filesystem;

using test_support::TempDir;

// Built-in translations made from rows, as the build makes the real ones.
class FixtureSeed {
 public:
  FixtureSeed(const std::vector<I18nRow>& workbook_rows, const std::vector<I18nRow>& extra_rows);
  const BuiltinTranslations& builtin() const { return *builtin_; }

 private:
  std::vector<unsigned char> bytes_;
  std::vector<I18nRow> extra_storage_;
  std::vector<SeedRow> extra_;
  std::unique_ptr<BuiltinTranslations> builtin_;
};

std::vector<unsigned char> read_bytes(const fs::path& path);
void write_text_file(const fs::path& path, const std::string& text);

// A zip archive of the given entries (name, content), deflated.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries);

// An xlsx package around one or more worksheet bodies (the XML inside
// <sheetData>), with an optional shared-string table (<si> items).
struct RawSheet {
  std::string name;
  std::string sheet_data;
};
void write_raw_xlsx(const fs::path& path, const std::vector<RawSheet>& sheets, const std::string& shared_items = "");
// An ods package around tables (the XML inside <table:table>).
void write_raw_ods(const fs::path& path, const std::vector<RawSheet>& tables);

// The table as stored: key -> row and updated_at.
struct StoredRow {
  I18nRow row;
  std::int64_t updated_at = 0;
  bool operator==(const StoredRow&) const = default;
};
std::map<std::string, StoredRow> stored_rows(const fs::path& data_dir);
void exec_sql(const fs::path& data_dir, const std::string& sql);

// Debian's python3 with openpyxl, if present.
std::optional<std::string> openpyxl_python();

// Small rows for fixtures.
I18nRow row(std::string key, std::string zh, std::string en, std::string module = "m");

}  // namespace corvane::i18n::test
