/*
 * Makes the input files of the translation tests and looks at the stored results directly. Raw
 * xlsx and OpenDocument files are put together as XML strings and packed by write_zip, so they can
 * hold content that a regular writer would not produce. FixtureSeed goes the other way and uses
 * the real sheet writer to make a built-in set from rows a test chooses. The database helpers open
 * their own SQLite connection for each call and close it again, and failures they check for are
 * thrown as std::runtime_error, which ends the test.
 */
#include "support.hpp"

#include <sqlite3.h>
#include <stdlib.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/i18n/database.hpp"
#include "common/i18n/workbook_writer.hpp"

namespace corvane::i18n::test {

// A file that cannot be opened gives an empty vector and no error.
std::vector<unsigned char> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing parent folders, so the path needs one. Binary mode keeps line ends and zero
// bytes as given, which lets tests write workbook bytes with it too.
void write_text_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The order matters: the sheet is written and read back into bytes_, then extra_ is filled, and
// only then is builtin_ made from the two. The SeedRow entries are built from extra_storage_, the
// member's own copy, so their source strings live as long as the object and not just as long as
// the argument.
FixtureSeed::FixtureSeed(const std::vector<I18nRow>& workbook_rows, const std::vector<I18nRow>& extra_rows)
    : extra_storage_(extra_rows) {
  TempDir dir;
  const fs::path file = dir / "seed.xlsx";
  TranslationSheetOptions options;
  options.freeze_header = true;
  if (!write_translation_sheet(file, workbook_rows, options)) throw std::runtime_error("cannot write the fixture seed");
  bytes_ = read_bytes(file);
  for (const I18nRow& r : extra_storage_) extra_.push_back(SeedRow{r.module, r.key, r.zh, r.en});
  builtin_ = std::make_unique<BuiltinTranslations>(bytes_, extra_);
}

void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  // An archive already at this path is discarded, so tests can write one name again and again.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : entries) {
    // The last argument of zip_source_buffer hands the copy to libzip, which releases it with
    // free(), so it has to come from malloc. An empty entry still asks for one byte, because
    // malloc(0) may return null.
    void* copy = std::malloc(content.size() ? content.size() : 1);
    std::copy(content.begin(), content.end(), static_cast<char*>(copy));
    zip_source_t* src = zip_source_buffer(z, copy, content.size(), 1);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0)
      throw std::runtime_error("zip_file_add failed");
  }
  // libzip reads the buffers and writes the archive only now, so a failure to write the file shows
  // up here and not while entries are added.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

void write_raw_xlsx(const fs::path& path, const std::vector<RawSheet>& sheets, const std::string& shared_items) {
  const std::string ns = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")"
                         R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::vector<std::pair<std::string, std::string>> entries;
  entries.emplace_back(
      "_rels/.rels",
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type=")" +
          rel + R"(officeDocument" Target="xl/workbook.xml"/></Relationships>)");
  std::string workbook = "<?xml version=\"1.0\"?><workbook" + ns + "><sheets>";
  std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Ties the three places together: the first sheet has sheetId 1, relationship rId1 and part
    // sheet1.xml. Tests expect these part names in error messages. Sheet names and data go in
    // unescaped.
    const std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels +=
        "<Relationship Id=\"rId" + n + "\" Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    entries.emplace_back("xl/worksheets/sheet" + n + ".xml", "<?xml version=\"1.0\"?><worksheet" + ns + "><sheetData>" +
                                                                 sheets[i].sheet_data + "</sheetData></worksheet>");
  }
  // Written even when shared_items is empty and the part is left out, so a reader has to cope with
  // a target that does not exist. The id rIdS cannot clash with the numbered ones.
  rels += "<Relationship Id=\"rIdS\" Type=\"" + rel + "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
  workbook += "</sheets></workbook>";
  entries.emplace_back("xl/workbook.xml", workbook);
  entries.emplace_back("xl/_rels/workbook.xml.rels", rels);
  if (!shared_items.empty())
    entries.emplace_back("xl/sharedStrings.xml", "<?xml version=\"1.0\"?><sst" + ns + ">" + shared_items + "</sst>");
  write_zip(path, entries);
}

void write_raw_ods(const fs::path& path, const std::vector<RawSheet>& tables) {
  std::string content = R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content)"
                        R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
                        R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
                        R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">)"
                        R"(<office:body><office:spreadsheet>)";
  for (const RawSheet& t : tables)
    content += "<table:table table:name=\"" + t.name + "\">" + t.sheet_data + "</table:table>";
  content += "</office:spreadsheet></office:body></office:document-content>";
  // The mimetype entry comes first, where OpenDocument packages keep it.
  write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

namespace {

// The caller owns the connection and has to close it.
sqlite3* open_db(const fs::path& data_dir) {
  sqlite3* db = nullptr;
  if (sqlite3_open(translation_db_path(data_dir).c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  return db;
}

}  // namespace

std::map<std::string, StoredRow> stored_rows(const fs::path& data_dir) {
  sqlite3* db = open_db(data_dir);
  sqlite3_stmt* stmt = nullptr;
  // The columns are selected in the field order of I18nRow, followed by the time stamp as column
  // 4; the reads below go by these positions.
  sqlite3_prepare_v2(db, "SELECT key, zh, en, module, updated_at FROM messages", -1, &stmt, nullptr);
  std::map<std::string, StoredRow> out;
  // SQLite's text pointer is good only until the next step, so the text is copied at once.
  const auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))); };
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    StoredRow r{I18nRow{text(0), text(1), text(2), text(3)}, sqlite3_column_int64(stmt, 4)};
    // Being a map, the result is ordered by key, and two snapshots compare equal whatever order
    // the table returned.
    out.emplace(r.row.key, r);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

void exec_sql(const fs::path& data_dir, const std::string& sql) {
  sqlite3* db = open_db(data_dir);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // The message is copied before it is freed, and the connection is closed before the throw, so a
  // failed statement leaves neither behind.
  std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sql failed: " + text);
}

// Returns the first interpreter that can import openpyxl, judged by the exit status of a trial
// import with its output discarded. No match means the caller skips its check.
std::optional<std::string> openpyxl_python() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    const std::string cmd = std::string(candidate) + " -c 'import openpyxl' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return std::string(candidate);
  }
  return std::nullopt;
}

// Takes the texts in the field order of I18nRow, with the module last, although the built-in
// workbook has the module in its first column.
I18nRow row(std::string key, std::string zh, std::string en, std::string module) {
  return I18nRow{std::move(key), std::move(zh), std::move(en), std::move(module)};
}

}  // namespace corvane::i18n::test
