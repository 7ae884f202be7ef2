// OpenDocument spreadsheets (ods): every sheet is a table of content.xml;
// rows and cells may stand for runs of identical ones.

#include <charconv>

#include "common/i18n/reader_limits.hpp"
#include "common/i18n/workbook_source.hpp"
#include "common/i18n/xml_part.hpp"

namespace corvane::i18n {
namespace {

constexpr const char* kContent = "content.xml";

// A missing, malformed, zero or overflowing count means 1: "3" gives 3, while "3x" and "0" give 1.
// The cap is 1,048,576 * 16,384 = 17,179,869,184.
std::uint64_t repeat_of(pugi::xml_node node, std::string_view local) {
  const std::string_view text = attribute(node, local, true).value();
  std::uint64_t v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec != std::errc{} || res.ptr != text.data() + text.size() || v == 0) return 1;
  // Runs past the grid only ever advance the position; capping keeps the
  // arithmetic far from overflow.
  return std::min<std::uint64_t>(v, limits::kMaxRows * limits::kMaxColumns);
}

// Appends to text the caller has already gathered, so the size limit covers all paragraphs of a
// cell together. Depth 0 is the paragraph itself; 32 nested levels pass and the 33rd fails.
// Unknown elements are entered for their text, but annotations and notes are left out of the cell.
I18nResult<void> append_paragraph(pugi::xml_node node, std::string& out, int depth) {
  if (depth > limits::kMaxTextNesting) return failure(std::string(kContent) + ": text spans are nested too deeply");
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      out += n.value();
    } else if (n.type() == pugi::node_element) {
      const auto name = local_name(n.name());
      if (name == "s") {
        const std::uint64_t count = repeat_of(n, "c");
        // Checked before appending, so that a huge count in a tiny element never allocates its
        // spaces.
        if (count > limits::kMaxCellTextBytes) return failure(std::string(kContent) + ": a cell holds too much text");
        out.append(static_cast<std::size_t>(count), ' ');
      } else if (name == "tab") {
        out += '\t';
      } else if (name == "line-break") {
        out += '\n';
      } else if (name != "annotation" && name != "note") {
        if (auto r = append_paragraph(n, out, depth + 1); !r) return r;
      }
    }
    if (out.size() > limits::kMaxCellTextBytes) return failure(std::string(kContent) + ": a cell holds too much text");
  }
  return {};
}

// Joins paragraphs with a newline. The flag, rather than a test for empty output, keeps an empty
// first paragraph: "" and "b" give "\nb".
I18nResult<std::string> cell_text(pugi::xml_node cell) {
  std::string out;
  bool first = true;
  I18nResult<void> ok;
  each_child(cell, "p", [&](pugi::xml_node p) {
    // After a failure the remaining paragraphs are passed over, so the first error is the one
    // reported.
    if (!ok) return;
    if (!first) out += '\n';
    first = false;
    ok = append_paragraph(p, out, 0);
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

// Numbers, booleans, dates and times come from their attributes, not from the displayed
// paragraphs: a percentage with value 0.5 that shows as 50% is read as 0.5. A numeric type without
// a valid value is an error.
I18nResult<Cell> read_cell(pugi::xml_node node) {
  const std::string_view type = attribute(node, "value-type", true).value();
  Cell cell;
  if (type == "float" || type == "percentage" || type == "currency") {
    const std::string_view text = attribute(node, "value", true).value();
    double v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc{} || res.ptr != text.data() + text.size())
      return failure(std::string(kContent) + ": invalid number \"" + std::string(text) + "\"");
    return Cell::of_number(v);
  }
  if (type == "boolean") {
    cell.type = Cell::Type::Bool;
    cell.boolean = std::string_view(attribute(node, "boolean-value", true).value()) == "true";
    return cell;
  }
  if (type == "date" || type == "time") {
    cell.type = type == "date" ? Cell::Type::DateTimeIso : Cell::Type::DurationIso;
    cell.text = attribute(node, type == "date" ? "date-value" : "time-value", true).value();
    return cell;
  }
  if (type == "string") {
    if (const auto v = attribute(node, "string-value", true)) return Cell::of_text(v.value());
    auto text = cell_text(node);
    if (!text) return std::unexpected(std::move(text.error()));
    return Cell::of_text(std::move(*text));
  }
  auto text = cell_text(node);
  if (!text) return std::unexpected(std::move(text.error()));
  // A cell with neither a known type nor text stays Empty, and the row then stores nothing for it.
  if (text->empty()) return cell;
  return Cell::of_text(std::move(*text));
}

// Rows are placed by counting, so one Sheet must walk a table once, from the top and in document
// order, with next_row_ carried across nested groups.
class Sheet {
 public:
  explicit Sheet(RangeBuilder& builder) : builder_(builder) {}

  I18nResult<void> rows_of(pugi::xml_node parent, int depth) {
    if (depth > limits::kMaxTextNesting) return failure(std::string(kContent) + ": row groups are nested too deeply");
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      const auto name = local_name(n.name());
      if (name == "table-row") {
        if (auto r = row(n); !r) return r;
      } else if (name == "table-header-rows" || name == "table-row-group" || name == "table-rows") {
        if (auto r = rows_of(n, depth + 1); !r) return r;
      }
    }
    return {};
  }

 private:
  // Reads the cells of the row once, then writes them for every repetition. With next_row_ at 2
  // and a repeat of 5, rows 2 to 6 are filled and the next row is 7.
  I18nResult<void> row(pugi::xml_node node) {
    const std::uint64_t repeat = repeat_of(node, "number-rows-repeated");
    std::vector<std::pair<std::uint64_t, Cell>> cells;
    std::uint64_t column = 0;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      const auto name = local_name(c.name());
      // Covered cells still take up grid columns; leaving them out would shift later cells to the
      // left.
      if (name != "table-cell" && name != "covered-table-cell") continue;
      const std::uint64_t count = repeat_of(c, "number-columns-repeated");
      auto cell = read_cell(c);
      if (!cell) return std::unexpected(std::move(cell.error()));
      // Empty cells only advance the column, so a long empty run costs nothing and may pass the
      // grid's edge. A value, three empty cells and another value land in columns 0 and 4.
      if (cell->type != Cell::Type::Empty) {
        for (std::uint64_t k = 0; k < count; ++k) {
          if (column + k >= limits::kMaxColumns)
            return failure(std::string(kContent) + ": a cell lies beyond column " +
                           std::to_string(limits::kMaxColumns));
          if (cells.size() >= limits::kMaxSheetCells)
            return failure(std::string(kContent) + ": the sheet holds more than " +
                           std::to_string(limits::kMaxSheetCells) + " cells");
          cells.emplace_back(column + k, *cell);
        }
      }
      column += count;
    }
    // A row without values skips the loop, however large its repeat, and only moves the position
    // on.
    if (!cells.empty()) {
      for (std::uint64_t k = 0; k < repeat; ++k) {
        for (const auto& [col, cell] : cells) {
          if (auto r = builder_.add(next_row_ + k, col, cell); !r) return r;
        }
      }
    }
    next_row_ += repeat;
    return {};
  }

  RangeBuilder& builder_;
  std::uint64_t next_row_ = 0;
};

// The table nodes are handles into the parsed document, so the two are kept together for as long
// as ranges may be asked for. Each range call walks its table afresh.
class OpenDocument final : public WorkbookSource {
 public:
  OpenDocument(std::unique_ptr<pugi::xml_document> doc, std::vector<pugi::xml_node> tables)
      : doc_(std::move(doc)), tables_(std::move(tables)) {
    // Reads the member, since the tables parameter has already been moved from.
    for (const auto& t : tables_) names_.emplace_back(attribute(t, "name", true).value());
  }

  // The index is not checked here; it must be below the number of tables.
  I18nResult<SheetRange> range(std::size_t index) const override {
    RangeBuilder builder(kContent);
    Sheet sheet(builder);
    if (auto r = sheet.rows_of(tables_[index], 0); !r) return std::unexpected(std::move(r.error()));
    return std::move(builder).finish();
  }

 private:
  std::unique_ptr<pugi::xml_document> doc_;
  std::vector<pugi::xml_node> tables_;
};

}  // namespace

I18nResult<std::unique_ptr<WorkbookSource>> open_open_document(ZipArchive zip) {
  if (!zip.contains(kContent)) return failure("not an OpenDocument spreadsheet: content.xml is missing");
  auto doc = load_xml_part(zip, kContent);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const pugi::xml_node spreadsheet = child(child(child(**doc, "document-content"), "body"), "spreadsheet");
  if (!spreadsheet) return failure("not an OpenDocument spreadsheet: content.xml holds no spreadsheet");
  std::vector<pugi::xml_node> tables;
  each_child(spreadsheet, "table", [&](pugi::xml_node t) { tables.push_back(t); });
  // Moving the pointer leaves the document itself in place, so the nodes gathered above stay
  // valid.
  return std::make_unique<OpenDocument>(std::move(*doc), std::move(tables));
}

}  // namespace corvane::i18n
