/*
 * Builds small workbooks on disk, reads them with read_translation_workbook and checks the rows or
 * the exact error texts that come back. Cell and row XML is assembled by small helpers and packed
 * into an xlsx or OpenDocument archive by the writers from support.hpp, so a test controls every
 * byte of the sheet data. Related cases run from tables whose labels name the entry that failed.
 * Files are written to a temporary directory and often reused under one name, so a case has to be
 * read before the next one is written. The last test takes its input from write_translation_sheet
 * instead and expects the same rows back.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/i18n/translation_workbook.hpp"
#include "common/i18n/workbook_writer.hpp"
#include "support.hpp"

namespace corvane::i18n {
namespace {

using test::RawSheet;
using test::row;
using test::TempDir;

// Makes an inline-string cell, so a test needs no shared string table. The text goes in unescaped:
// a case can pass a character reference through, and a plain ampersand or angle bracket has to be
// escaped by the caller. The preserve attribute marks blanks at either end as part of the text,
// which the cases on trimming depend on.
std::string t(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + text + "</t></is></c>";
}
// The row number and the references inside the cells are independent here, so callers keep them in
// step: xrow(3, ...) goes with A3, B3 and so on.
std::string xrow(int r, const std::string& cells) { return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>"; }

// Replaces book.xlsx on each call. A failed read is recorded as a test failure and then gives an
// empty list, so a loop over cases goes on to the next one.
std::vector<I18nRow> read_sheet(const TempDir& dir, const std::string& sheet_data, const std::string& shared = "") {
  const auto file = dir / "book.xlsx";
  test::write_raw_xlsx(file, {{"messages", sheet_data}}, shared);
  auto rows = read_translation_workbook(file);
  // The streamed part is evaluated only when the check fails, which is also the only time error()
  // may be called.
  EXPECT_TRUE(rows) << rows.error();
  return rows ? *rows : std::vector<I18nRow>{};
}

TEST(I18nSheetRows, HeaderAndColumnRules) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string sheet;
    // Expected rows in sheet order. The arguments of row() are key, zh, en, module, whatever order
    // the columns of the sheet have.
    std::vector<I18nRow> rows;
  };
  // Header names match after trimming and without regard to case, so " KEY " in B1 makes B the key
  // column. Keys are trimmed too, while zh and en keep their blanks. Without a header the first
  // row is still consumed and the columns count as key, zh, en, module, which is why k.lost
  // vanishes. In the range case the data starts at C3, and the unused row 4 gives no row. A
  // boolean 1 reads as "true" and an error cell as an empty text.
  const Case cases[] = {
      {"header in another order and letter case",
       xrow(1, t("A1", "Module") + t("B1", " KEY ") + t("C1", "EN") + t("D1", "zh")) +
           xrow(2, t("A2", "mod") + t("B2", " k.one ") + t("C2", "One") + t("D2", "一")),
       {row("k.one", "一", "One", "mod")}},
      {"no header: the first row is lost, columns key, zh, en, module",
       xrow(1, t("A1", "k.lost") + t("B1", "丢")) +
           xrow(2, t("A2", "k.two") + t("B2", "二") + t("C2", "Two") + t("D2", "m")),
       {row("k.two", "二", "Two", "m")}},
      {"blank key with zh text is returned; blank key and blank zh is not",
       xrow(1, t("A1", "key") + t("B1", "zh")) + xrow(2, t("A2", "  ") + t("B2", "孤")) +
           xrow(3, t("A3", " ") + t("B3", " ")),
       {row("", "孤", "", "")}},
      {"numeric keys",
       xrow(1, t("A1", "key") + t("B1", "zh")) + xrow(2, "<c r=\"A2\"><v>12</v></c>" + t("B2", "十二")) +
           xrow(3, "<c r=\"A3\"><v>12.5</v></c>" + t("B3", "十二点五")),
       {row("12", "十二", "", ""), row("12.5", "十二点五", "", "")}},
      {"range starts at its first used column and row; texts stay untrimmed",
       xrow(3, t("C3", "key") + t("D3", "zh") + t("E3", "en")) +
           xrow(5, t("C5", "k") + t("D5", " 前后 ") + t("E5", " x ")),
       {row("k", " 前后 ", " x ", "")}},
      {"missing cells give empty texts, extra columns are ignored",
       xrow(1, t("A1", "key") + t("B1", "zh") + t("C1", "en") + t("D1", "module") + t("E1", "note")) +
           xrow(2, t("A2", "k") + t("E2", "ignored")),
       {row("k", "", "", "")}},
      {"booleans and errors as cells",
       xrow(1, t("A1", "key") + t("B1", "zh") + t("C1", "en")) +
           xrow(2, t("A2", "k") + "<c r=\"B2\" t=\"b\"><v>1</v></c><c r=\"C2\" t=\"e\"><v>#N/A</v></c>"),
       {row("k", "true", "", "")}},
  };
  // EXPECT and not ASSERT, so one wrong case does not hide the results of those after it.
  for (const Case& c : cases) EXPECT_EQ(read_sheet(dir, c.sheet), c.rows) << c.what;
}

// The counterpart of the blank-key case above: a row is dropped when both key and zh are blank,
// and either one alone keeps it. Here column A is the only one used, so the other three texts come
// back empty.
TEST(I18nSheetRows, AKeyWithoutZhIsKept) {
  TempDir dir;
  EXPECT_EQ(read_sheet(dir, xrow(1, t("A1", "key")) + xrow(2, t("A2", "only.key"))),
            std::vector<I18nRow>{row("only.key", "", "", "")});
}

TEST(I18nWorkbook, SharedStringsRichTextAndEscapes) {
  TempDir dir;
  // Cells of type "s" refer to these items by position, counted from 0: 0 and 1 are the header
  // names, 2 is the rich text, 3 the escapes and 4 the unknown entity. Inserting an item shifts
  // the numbers used in the cells below.
  const std::string shared =
      "<si><t>key</t></si><si><t>zh</t></si>"
      "<si><r><t>富</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> 文本</t></r><rPh><t>ふ</t></rPh></si>"
      "<si><t>a_x000D_b &amp; &lt;tag&gt; &#x4E2D;</t></si>"
      "<si><t>&undefined;</t></si>";
  const auto rows = read_sheet(dir,
                               xrow(1, "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>") +
                                   xrow(2, "<c r=\"A2\" t=\"str\"><v>k.rich</v></c><c r=\"B2\" t=\"s\"><v>2</v></c>") +
                                   xrow(3, "<c r=\"A3\" t=\"str\"><v>k.esc</v></c><c r=\"B3\" t=\"s\"><v>3</v></c>") +
                                   xrow(4, "<c r=\"A4\" t=\"str\"><v>k.ent</v></c><c r=\"B4\" t=\"s\"><v>4</v></c>"),
                               shared);
  // The size must be right before rows[0] to rows[2] may be indexed, so this check ends the test
  // on failure.
  ASSERT_EQ(rows.size(), 3u);
  // The two formatted runs are joined, with the blank that opens the second one kept. The phonetic
  // reading in the rPh element is not part of the text.
  EXPECT_EQ(rows[0].zh, "富 文本");
  // Two kinds of escape meet in one string: XML references give the ampersand, the brackets and
  // the Chinese character, and the spreadsheet form _x000D_ gives a carriage return.
  EXPECT_EQ(rows[1].zh, "a\rb & <tag> 中");
  EXPECT_EQ(rows[2].zh, "&undefined;");  // an unknown entity is never expanded
}

TEST(I18nWorkbook, PicksMessagesElseTheFirstSheet) {
  TempDir dir;
  const std::string header = xrow(1, t("A1", "key") + t("B1", "zh"));
  // The sheets differ only in their key, so the key that comes back tells which sheet was read.
  const auto sheet = [&](const std::string& key) { return header + xrow(2, t("A2", key) + t("B2", "值")); };

  const auto named = dir / "named.xlsx";
  // "messages" stands second of three, so neither taking the first sheet nor taking the last one
  // would pass.
  test::write_raw_xlsx(named,
                       {{"other", sheet("k.other")}, {"messages", sheet("k.messages")}, {"third", sheet("k.third")}});
  auto rows = read_translation_workbook(named);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->at(0).key, "k.messages");

  const auto unnamed = dir / "unnamed.xlsx";
  test::write_raw_xlsx(unnamed, {{"Sheet1", sheet("k.first")}, {"Sheet2", sheet("k.second")}});
  rows = read_translation_workbook(unnamed);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->at(0).key, "k.first");

  const auto ods = dir / "book.ods";
  test::write_raw_ods(ods, {{"first",
                             "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>key</text:p>"
                             "</table:table-cell></table:table-row><table:table-row><table:table-cell><text:p>k.ods"
                             "</text:p></table:table-cell></table:table-row>"},
                            {"messages", ""}});
  rows = read_translation_workbook(ods);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_TRUE(rows->empty());  // "messages" exists (empty), so the first sheet is not read
}

// OpenDocument stores runs of equal rows and cells once, with a repeat count, and writes blanks
// and tabs as elements. This test covers how both are expanded, along with header rows that sit in
// a wrapper element of their own.
TEST(I18nWorkbook, OpenDocumentCellsAndRepeats) {
  TempDir dir;
  const auto file = dir / "book.ods";
  const std::string cell = "<table:table-cell office:value-type=\"string\"><text:p>";
  const std::string end = "</text:p></table:table-cell>";
  // The blank rows after the header give no rows. The closing block stands for 1048000 by 16384
  // blank cells, about 17 billion, and still has to be accepted, although the reader refuses
  // sheets of more than 1000000 cells. Blank repeats must therefore be skipped without being
  // expanded or counted.
  test::write_raw_ods(
      file,
      {{"messages",
        "<table:table-header-rows><table:table-row>" + cell + "key" + end + cell + "zh" + end + cell + "en" + end +
            "</table:table-row></table:table-header-rows>"
            "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell table:number-columns-repeated=\"4\"/>"
            "</table:table-row>"
            "<table:table-row>" +
            cell + "k.spaces" + end +
            "<table:table-cell office:value-type=\"string\"><text:p>a<text:s text:c=\"3\"/>b<text:tab/>c</text:p>"
            "<text:p>second <text:span>line</text:span></text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"float\" "
            "office:value=\"2.50\"><text:p>2.5</text:p></table:table-cell>"
            "</table:table-row>"
            "<table:table-row table:number-rows-repeated=\"2\">" +
            cell + "k.same" + end +
            "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"boolean\" "
            "office:boolean-value=\"true\"/>"
            "</table:table-row>"
            "<table:table-row>" +
            cell + "k.date" + end +
            "<table:table-cell office:value-type=\"date\" "
            "office:date-value=\"2024-01-01\"><text:p>x</text:p></table:table-cell>"
            "</table:table-row>"
            "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell "
            "table:number-columns-repeated=\"16384\"/>"
            "</table:table-row>"}});
  auto rows = read_translation_workbook(file);
  ASSERT_TRUE(rows) << rows.error();
  // The space element with count 3 gives three blanks, and the second paragraph starts on a new
  // line. The k.same row is repeated twice and its boolean cell spans two columns, so it yields
  // two equal rows with "true" in both zh and en: rows with the same key are not merged.
  const std::vector<I18nRow> expected{
      row("k.spaces", "a   b\tc\nsecond line", "2.5", ""),
      row("k.same", "true", "true", ""),
      row("k.same", "true", "true", ""),
  };
  // k.date has no zh text (an ISO date reads as ""), and is kept for its key.
  ASSERT_EQ(rows->size(), 4u);
  // The size check above makes both begin() + 3 and at(3) valid.
  EXPECT_EQ(std::vector<I18nRow>(rows->begin(), rows->begin() + 3), expected);
  EXPECT_EQ(rows->at(3), row("k.date", "", "", ""));
}

TEST(I18nWorkbook, FormatByExtension) {
  TempDir dir;
  const std::string sheet = xrow(1, t("A1", "key") + t("B1", "zh")) + xrow(2, t("A2", "k") + t("B2", "值"));
  // An xlsx under a name without a known extension is found by trying the formats.
  const auto odd = dir / "translations.bin";
  test::write_raw_xlsx(odd, {{"messages", sheet}});
  auto rows = read_translation_workbook(odd);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 1u);

  const auto upper = dir / "book.XLSX";  // extensions are compared exactly
  test::write_raw_xlsx(upper, {{"messages", sheet}});
  EXPECT_TRUE(read_translation_workbook(upper));

  struct Case {
    std::string name;
    std::string content;
    std::string error;
  };
  // The file name decides which message appears. The same "just text" gives "Cannot detect file
  // format" under .txt, where no format is implied, and "Not a zip archive" under .xlsx, where the
  // format is already settled. The .xls and .xlsb entries hold only a few bytes, so they are
  // refused without a complete workbook of that kind being there.
  const Case cases[] = {
      {"legacy.xls", "\xD0\xCF\x11\xE0",
       "无法读取 Excel 文件：legacy Excel 97-2003 workbooks (.xls) cannot be read; save the workbook as .xlsx"},
      {"binary.xlsb", "PK",
       "无法读取 Excel 文件：Excel binary workbooks (.xlsb) cannot be read; save the workbook as .xlsx"},
      {"notes.txt", "just text", "无法读取 Excel 文件：Cannot detect file format"},
      {"fake.xlsx", "just text", "无法读取 Excel 文件：Not a zip archive"},
  };
  for (const Case& c : cases) {
    test::write_text_file(dir / c.name, c.content);
    const auto r = read_translation_workbook(dir / c.name);
    ASSERT_FALSE(r) << c.name;
    // The whole message is compared, because it includes the advice on what to do with the file.
    EXPECT_EQ(r.error(), c.error);
  }
  const auto missing = read_translation_workbook(dir / "missing.xlsx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "无法读取 Excel 文件：No such file");
}

// Hostile and broken workbooks: each gives a clear error.
TEST(I18nWorkbook, HostileWorkbooks) {
  TempDir dir;
  const std::string header = xrow(1, t("A1", "key") + t("B1", "zh"));
  // Entity b stands for ten copies of a, and a for ten letters, so a three-character reference
  // grows to 100 characters; each further level would multiply that by ten. The reader is expected
  // to refuse the declaration itself, whatever size the expansion would have.
  const std::string doctype =
      "<?xml version=\"1.0\"?><!DOCTYPE sst [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>&b;</t></si></sst>";
  // If the reader resolved this entity, the content of a local file would end up in cell A1.
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&x;</t></is></c></row></sheetData></worksheet>";
  // 33 * 1048576 is 34603008 blanks, one MiB above the cap of 33554432. A run of one character
  // compresses to very little, so the limit has to apply to the inflated size and not to the size
  // of the archive.
  const std::string bomb(33u << 20, ' ');  // inflates past the 32 MiB cap of one part

  struct Case {
    const char* what;
    // Writes the complete workbook to the given path. The work is put off until the case runs, and
    // the lambdas hold the strings above by reference, so the table must not outlive them.
    std::function<void(const test::fs::path&)> make;
    std::string error;
  };
  // The opening of the message tells the stages apart: 文件 stands for a failure in the workbook or
  // its shared strings, 工作表 for one in the chosen sheet. A change that moves a check from one
  // stage to the other shows up here as a changed text.
  const std::vector<Case> cases{
      {"zip bomb in the shared strings",
       [&](const auto& p) {
         // The listed sheet has neither a relationship nor a part of its own. The expected error
         // is still the one for the shared strings, so these have to be read before the sheet is
         // looked up.
         test::write_zip(
             p, {{"xl/workbook.xml",
                  "<workbook><sheets><sheet name=\"messages\" r:id=\"rId1\" xmlns:r=\"r\"/></sheets></workbook>"},
                 {"xl/sharedStrings.xml", "<sst>" + bomb + "</sst>"}});
       },
       "无法读取 Excel 文件：xl/sharedStrings.xml inflates to more than the 32 MiB limit"},
      {"zip bomb in the sheet",
       [&](const auto& p) {
         // The blanks stand between elements, where they are harmless to the XML, so size is the
         // only ground for refusal.
         test::write_raw_xlsx(p, {{"messages", header + bomb}});
       },
       "无法读取 Excel 工作表：xl/worksheets/sheet1.xml inflates to more than the 32 MiB limit"},
      {"entity definitions",
       [&](const auto& p) {
         // The sheet list is empty, yet the error is not the one for a workbook without sheets:
         // the shared strings are judged first.
         test::write_zip(p, {{"xl/workbook.xml", "<workbook><sheets/></workbook>"}, {"xl/sharedStrings.xml", doctype}});
       },
       "无法读取 Excel 文件：xl/sharedStrings.xml: document type declarations are not allowed"},
      {"external entity in a sheet",
       [&](const auto& p) {
         // Built by hand because write_raw_xlsx supplies its own root element and leaves no place
         // in front of it for a document type declaration.
         std::vector<std::pair<std::string, std::string>> entries{
             {"xl/workbook.xml",
              "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
              "<sheet name=\"messages\" r:id=\"rId1\"/></sheets></workbook>"},
             {"xl/_rels/workbook.xml.rels",
              "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/worksheet\" "
              "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
             {"xl/worksheets/sheet1.xml", external}};
         test::write_zip(p, entries);
       },
       "无法读取 Excel 工作表：xl/worksheets/sheet1.xml: document type declarations are not allowed"},
      {"no sheets", [&](const auto& p) { test::write_raw_xlsx(p, {}); }, "Excel 文件没有工作表"},
      {"sheet part missing",
       [&](const auto& p) {
         // Relationship targets are relative to the folder of the workbook part, so gone.xml
         // appears in the message as xl/gone.xml.
         test::write_zip(
             p,
             {{"xl/workbook.xml",
               "<workbook xmlns:r=\"r\"><sheets><sheet name=\"messages\" r:id=\"rId1\"/></sheets></workbook>"},
              {"xl/_rels/workbook.xml.rels",
               "<Relationships><Relationship Id=\"rId1\" Type=\"t/worksheet\" Target=\"gone.xml\"/></Relationships>"}});
       },
       "无法读取 Excel 工作表：xl/gone.xml is missing from the archive"},
      {"no workbook part",
       [&](const auto& p) {
         // The archive itself is valid here, which separates this error from "Not a zip archive".
         test::write_zip(p, {{"other.xml", "<a/>"}});
       },
       "无法读取 Excel 文件：not an Office Open XML workbook: xl/workbook.xml is missing"},
      {"broken XML",
       [&](const auto& p) {
         // write_raw_xlsx adds the closing sheetData tag right after the open cell, and that is
         // where the tags stop matching.
         test::write_raw_xlsx(p, {{"messages", header + "<row><c>"}});
       },
       "无法读取 Excel 工作表：xl/worksheets/sheet1.xml: Start-end tags mismatch at offset "},
      {"bad cell reference",
       [&](const auto& p) {
         // The digits come before the letter, so the text names no column.
         test::write_raw_xlsx(p, {{"messages", header + xrow(2, t("2A", "x"))}});
       },
       "无法读取 Excel 工作表：xl/worksheets/sheet1.xml: invalid cell reference \"2A\""},
      {"cell beyond the grid",
       [&](const auto& p) {
         // Row 2000000 is well formed as a reference but lies past the last row, 1048576.
         test::write_raw_xlsx(p, {{"messages", header + xrow(2000000, t("A2000000", "x"))}});
       },
       "无法读取 Excel 工作表：xl/worksheets/sheet1.xml: a cell lies beyond row 1048576 or column 16384"},
      {"missing shared string",
       [&](const auto& p) {
         // An index without a string is an error that names the cell; an empty text in its place
         // would lose the key unnoticed.
         test::write_raw_xlsx(p, {{"messages", header + xrow(2, "<c r=\"A2\" t=\"s\"><v>7</v></c>")}});
       },
       "无法读取 Excel 工作表：xl/worksheets/sheet1.xml: cell A2 refers to a missing shared string \"7\""},
      {"invalid number",
       [&](const auto& p) {
         // The whole text has to be a number. Reading the 1 and stopping at the comma would turn
         // "1,5" into a wrong key.
         test::write_raw_xlsx(p, {{"messages", header + xrow(2, "<c r=\"A2\"><v>1,5</v></c>")}});
       },
       "无法读取 Excel 工作表：xl/worksheets/sheet1.xml: cell A2 holds an invalid number \"1,5\""},
      {"unknown cell type",
       [&](const auto& p) {
         test::write_raw_xlsx(p, {{"messages", header + xrow(2, "<c r=\"A2\" t=\"zz\"><v>1</v></c>")}});
       },
       "无法读取 Excel 工作表：xl/worksheets/sheet1.xml: cell A2 has an unknown type \"zz\""},
      {"invalid UTF-8 through a character reference",
       [&](const auto& p) {
         // D800 is one half of a surrogate pair and has no valid UTF-8 form. The message speaks of
         // the cell's text, so the check applies to the decoded value and not to the raw bytes of
         // the part.
         test::write_raw_xlsx(p, {{"messages", header + xrow(2, t("A2", "k") + t("B2", "&#xD800;"))}});
       },
       "无法读取 Excel 工作表：xl/worksheets/sheet1.xml: a cell holds text that is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    const auto file = dir / "hostile.xlsx";
    c.make(file);
    const auto r = read_translation_workbook(file);
    // Ends the test if a workbook is accepted, since there would be no error text to compare.
    ASSERT_FALSE(r) << c.what;
    // The broken-XML case names the parser's offset after this prefix.
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.what << ": " << r.error();
  }
}

TEST(I18nWorkbook, HostileOpenDocuments) {
  TempDir dir;
  const auto file = dir / "hostile.ods";
  struct Case {
    const char* what;
    std::string table;
    std::string error;
  };
  const std::string text_cell = "<table:table-cell office:value-type=\"string\"><text:p>x</text:p></table:table-cell>";
  // Forty nested spans around a single x. Text is gathered through nested elements, so the depth
  // needs a limit of its own even when the text is short.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<text:span>";
  deep += "x";
  for (int i = 0; i < 40; ++i) deep += "</text:span>";
  // The counts are far beyond what could be expanded first and checked later: 2000000000 rows of
  // 1000 cells make two million million cells, and one attribute asks for 900000000 blanks. In the
  // column case 16384 blank cells fill the row, which is allowed, and the text after them would
  // fall in column 16385.
  const Case cases[] = {
      {"repeats beyond the cell budget",
       "<table:table-row table:number-rows-repeated=\"2000000000\"><table:table-cell office:value-type=\"string\" "
       "table:number-columns-repeated=\"1000\"><text:p>x</text:p></table:table-cell></table:table-row>",
       "无法读取 Excel 工作表：content.xml: the sheet holds more than 1000000 cells"},
      {"a huge run of spaces",
       "<table:table-row><table:table-cell office:value-type=\"string\"><text:p><text:s text:c=\"900000000\"/></text:p>"
       "</table:table-cell></table:table-row>",
       "无法读取 Excel 工作表：content.xml: a cell holds too much text"},
      {"a value past the last column",
       "<table:table-row><table:table-cell table:number-columns-repeated=\"16384\"/>" + text_cell +
           "</table:table-row>",
       "无法读取 Excel 工作表：content.xml: a cell lies beyond column 16384"},
      {"spans nested too deeply",
       "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>" + deep +
           "</text:p></table:table-cell></table:table-row>",
       "无法读取 Excel 工作表：content.xml: text spans are nested too deeply"},
      {"invalid number",
       "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"abc\"/></table:table-row>",
       "无法读取 Excel 工作表：content.xml: invalid number \"abc\""},
  };
  for (const Case& c : cases) {
    test::write_raw_ods(file, {{"messages", c.table}});
    const auto r = read_translation_workbook(file);
    ASSERT_FALSE(r) << c.what;
    // None of these messages ends in a parser offset, so they are compared in full and not by
    // prefix.
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(I18nWorkbook, WriterOutputReadsBack) {
  TempDir dir;
  const auto file = dir / "round.xlsx";
  // Each row guards one kind of loss. The literal _x0041_ must not come back as the letter A, the
  // control character and the carriage return must survive XML, and the leading blank must stay.
  // "0012" and "007" have to remain texts, as a number would drop the zeros. The last row has only
  // a key, which is enough to keep it.
  const std::vector<I18nRow> rows{
      row("k.plain", "中文", "English"),
      row("k.tricky", " 前导空格", "ctl\x01 cr\r lf\n tab\t & <x> \"q\" 'a' _x0041_ 😀", ""),
      row("k.number", "12", "0012", "007"),
      row("k.empty", "", "", ""),
  };
  ASSERT_TRUE(write_translation_sheet(file, rows));
  const auto back = read_translation_workbook(file);
  ASSERT_TRUE(back) << back.error();
  // Compares the order of the rows as well as their texts.
  EXPECT_EQ(*back, rows);
}

}  // namespace
}  // namespace corvane::i18n
