// Office Open XML workbooks (xlsx, xlsm, xlam): the workbook part and its
// relationships name the sheets; cell texts come from the shared-string
// table or the cells themselves.

#include <charconv>
#include <cstring>
#include <map>

#include "common/i18n/reader_limits.hpp"
#include "common/i18n/workbook_source.hpp"
#include "common/i18n/xml_part.hpp"

namespace corvane::i18n {
namespace {

struct Relationship {
  std::string type;
  std::string target;  // part name inside the archive
};

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

// The slash stays on the result so that a name can be appended directly: "xl/workbook.xml" gives
// "xl/", and a name without a folder gives "".
std::string folder_of(std::string_view part) {
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// Resolves a relationship target against the folder of its source part.
std::string resolve(std::string_view base_folder, std::string_view target) {
  // A leading slash means the archive root, anything else is relative to the folder: "xl/" with
  // "../docProps/app.xml" gives "docProps/app.xml".
  std::string joined =
      target.starts_with('/') ? std::string(target.substr(1)) : std::string(base_folder) + std::string(target);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    const auto slash = joined.find('/', start);
    const std::string seg = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") {
      // A ".." that would climb above the archive root is dropped.
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Relationships lie in a "_rels" folder beside their part: "xl/workbook.xml" has
// "xl/_rels/workbook.xml.rels".
std::string rels_part_of(std::string_view part) {
  const auto slash = part.rfind('/');
  const std::string folder = slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
  const std::string file(slash == std::string_view::npos ? part : part.substr(slash + 1));
  return folder + "_rels/" + file + ".rels";
}

// Relationships of `part` by id; a missing relationships part gives none.
I18nResult<std::map<std::string, Relationship>> load_relationships(const ZipArchive& zip, std::string_view part) {
  std::map<std::string, Relationship> out;
  // An empty part name stands for the package itself.
  const std::string rels = part.empty() ? std::string("_rels/.rels") : rels_part_of(part);
  if (!zip.contains(rels)) return out;
  auto doc = load_xml_part(zip, rels);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const std::string base = folder_of(part);
  each_child(child(**doc, "Relationships"), "Relationship", [&](pugi::xml_node r) {
    // External targets lie outside the archive, so they must not be resolved to part names.
    if (std::string_view(r.attribute("TargetMode").value()) == "External") return;
    // If an id is repeated, its last relationship stays.
    out[r.attribute("Id").value()] =
        Relationship{r.attribute("Type").value(), resolve(base, r.attribute("Target").value())};
  });
  return out;
}

// Joins all direct text and CDATA children, as an element's text can be split over several nodes.
// A null element adds nothing, because pugixml gives it no children.
void append_text_of(pugi::xml_node element, std::string& out) {
  for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
  }
}

// Text of a shared-string item or an inline string: its own <t>, or the
// <t> of each run; phonetic runs are not part of the text.
std::string rich_text(pugi::xml_node item) {
  std::string raw;
  for (pugi::xml_node n = item.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    const auto name = local_name(n.name());
    if (name == "t")
      append_text_of(n, raw);
    else if (name == "r")
      append_text_of(child(n, "t"), raw);
  }
  // Escapes are decoded once, after the runs are joined, so callers must not decode the result
  // again.
  return unescape_ooxml(raw);
}

// Turns a reference such as "BC12" into zero-based positions: B is 2, then 2 * 26 + 3 = 55, so the
// column is 54 and the row is 11. The outputs are written only on success, so on failure the
// caller's values are unchanged.
bool parse_reference(std::string_view ref, std::uint64_t& row, std::uint64_t& column) {
  std::size_t i = 0;
  std::uint64_t col = 0;
  // Stopping after four letters keeps the number small; a fifth letter is left for the row parser,
  // which rejects it. Whether the column is within the grid is checked in RangeBuilder::add.
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 4) {
    col = col * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    ++i;
  }
  if (i == 0) return false;
  std::uint64_t r = 0;
  const auto res = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
  // Row numbers start at 1, and a zero would wrap around in the subtraction below.
  if (res.ec != std::errc{} || res.ptr != ref.data() + ref.size() || r == 0) return false;
  row = r - 1;
  column = col - 1;
  return true;
}

// Needed because from_chars does not skip leading white space, and the callers demand that it
// consume the whole text.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Keeps the archive open and parses a sheet each time range() asks for it, without caching the
// result. The sheet names and parts are parallel lists with one entry per sheet, while the shared
// strings are loaded once, before construction.
class OfficeOpenXml final : public WorkbookSource {
 public:
  OfficeOpenXml(ZipArchive zip, std::vector<std::string> names, std::vector<std::string> parts,
                std::vector<std::string> shared)
      : zip_(std::move(zip)), parts_(std::move(parts)), shared_(std::move(shared)) {
    names_ = std::move(names);
  }

  I18nResult<SheetRange> range(std::size_t index) const override {
    const std::string& part = parts_[index];
    // Such a sheet keeps its place in the lists, so the indexes of the sheets after it still match
    // their names.
    if (part.empty()) return failure("sheet \"" + names_[index] + "\" is not a worksheet");
    auto doc = load_xml_part(zip_, part);
    if (!doc) return std::unexpected(std::move(doc.error()));
    pugi::xml_node data = child(child(**doc, "worksheet"), "sheetData");
    RangeBuilder builder(part);
    std::uint64_t next_row = 0;
    for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
      if (row.type() != pugi::node_element || local_name(row.name()) != "row") continue;
      // The row number is optional; a row without one follows the row before it. After a row
      // numbered 5, index 4, the next defaults to index 5.
      std::uint64_t row_index = next_row;
      if (const auto r = row.attribute("r")) {
        const std::string_view text = r.value();
        std::uint64_t v = 0;
        const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
        if (res.ec != std::errc{} || res.ptr != text.data() + text.size() || v == 0)
          return failure(part + ": invalid row number \"" + std::string(text) + "\"");
        row_index = v - 1;
      }
      next_row = row_index + 1;
      std::uint64_t next_column = 0;
      for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || local_name(c.name()) != "c") continue;
        std::uint64_t cell_row = row_index;
        std::uint64_t column = next_column;
        // The cell's own reference overrides both the row's number and the running column. After
        // "C2", at column 2, a cell without a reference gets column 3.
        if (const auto r = c.attribute("r")) {
          if (!parse_reference(r.value(), cell_row, column))
            return failure(part + ": invalid cell reference \"" + std::string(r.value()) + "\"");
        }
        // Advanced for valueless cells too, as they still take up a position even though the
        // builder drops them.
        next_column = column + 1;
        auto cell = read_cell(c, part);
        if (!cell) return std::unexpected(std::move(cell.error()));
        if (auto added = builder.add(cell_row, column, std::move(*cell)); !added) return std::unexpected(added.error());
      }
    }
    // The cast is required, since finish() can only be called on an rvalue.
    return std::move(builder).finish();
  }

 private:
  // The type attribute decides how the value text is read. Malformed content is an error that
  // names the part and the cell, while a missing value gives an Empty cell.
  I18nResult<Cell> read_cell(pugi::xml_node c, const std::string& part) const {
    const std::string_view type = c.attribute("t").value();
    const pugi::xml_node v = child(c, "v");
    std::string value;
    append_text_of(v, value);
    const std::string where = part + ": cell " + std::string(c.attribute("r").value());
    // Handled before the test for a value element, because inline strings keep their text in a
    // different child.
    if (type == "inlineStr") {
      const pugi::xml_node is = child(c, "is");
      return is ? Cell::of_text(rich_text(is)) : Cell{};
    }
    if (!v) return Cell{};
    // A missing type means a number. Cell styles are not consulted, so a date comes back as its
    // serial day number: 2024-01-01 reads as 45292.
    if (type.empty() || type == "n") {
      const std::string_view t = trim_ascii(value);
      if (t.empty()) return Cell{};
      double d = 0;
      const auto res = std::from_chars(t.data(), t.data() + t.size(), d);
      // The whole text has to be a number; "12abc" stops early and is refused.
      if (res.ec != std::errc{} || res.ptr != t.data() + t.size())
        return failure(where + " holds an invalid number \"" + std::string(t) + "\"");
      return Cell::of_number(d);
    }
    if (type == "s") {
      const std::string_view t = trim_ascii(value);
      std::uint64_t index = 0;
      const auto res = std::from_chars(t.data(), t.data() + t.size(), index);
      // The value is a zero-based position in the shared-string table. If the workbook has no
      // table, the list is empty and every index is refused.
      if (res.ec != std::errc{} || res.ptr != t.data() + t.size() || index >= shared_.size())
        return failure(where + " refers to a missing shared string \"" + std::string(t) + "\"");
      // Copied rather than moved, since many cells can refer to the same string.
      return Cell::of_text(shared_[index]);
    }
    // This text is in the cell itself and has not passed through rich_text, so its escapes are
    // decoded here.
    if (type == "str") return Cell::of_text(unescape_ooxml(value));
    if (type == "b") {
      const std::string_view t = trim_ascii(value);
      Cell cell;
      cell.type = Cell::Type::Bool;
      // Any value other than "1" or "true" counts as false.
      cell.boolean = t == "1" || t == "true";
      return cell;
    }
    if (type == "e" || type == "d") {
      Cell cell;
      cell.type = type == "e" ? Cell::Type::Error : Cell::Type::DateTimeIso;
      // The raw text is kept in the cell, though cell_to_text gives "" for both of these kinds.
      cell.text = std::move(value);
      return cell;
    }
    return failure(where + " has an unknown type \"" + std::string(type) + "\"");
  }

  ZipArchive zip_;
  std::vector<std::string> parts_;  // per sheet; empty when not a worksheet
  // Indexed by the cells of type "s"; the escapes are already decoded.
  std::vector<std::string> shared_;
};

I18nResult<std::vector<std::string>> load_shared_strings(const ZipArchive& zip, const std::string& part) {
  std::vector<std::string> out;
  // The table is optional: a workbook with only numbers or inline strings can do without it.
  if (part.empty() || !zip.contains(part)) return out;
  auto doc = load_xml_part(zip, part);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Returning from the callback ends just that call and not the walk, so the flag carries the
  // result out while the list stops growing at the limit.
  bool too_many = false;
  each_child(child(**doc, "sst"), "si", [&](pugi::xml_node si) {
    if (out.size() >= limits::kMaxSharedStrings) {
      too_many = true;
      return;
    }
    // Items without text are added as well, because cells refer to strings by position.
    out.push_back(rich_text(si));
  });
  if (too_many) return failure(part + ": more than " + std::to_string(limits::kMaxSharedStrings) + " shared strings");
  return out;
}

}  // namespace

// Follows the links of the package: its own relationships lead to the workbook part, and that
// part's relationships lead to the sheets and shared strings. Sheet contents are not parsed here,
// so a damaged sheet shows up only when its range is requested.
I18nResult<std::unique_ptr<WorkbookSource>> open_office_open_xml(ZipArchive zip) {
  auto package = load_relationships(zip, "");
  if (!package) return std::unexpected(std::move(package.error()));
  std::string main_part;
  for (const auto& [id, rel] : *package) {
    // Only the end of the type is compared, because the transitional and strict forms of the
    // standard use different URI prefixes.
    if (ends_with(rel.type, "/officeDocument")) main_part = rel.target;
  }
  // The customary name is tried when the relationships name no part or one that the archive does
  // not contain.
  if (main_part.empty() || !zip.contains(main_part)) main_part = "xl/workbook.xml";
  if (!zip.contains(main_part)) return failure("not an Office Open XML workbook: xl/workbook.xml is missing");
  auto doc = load_xml_part(zip, main_part);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const pugi::xml_node workbook = child(**doc, "workbook");
  if (!workbook) return failure(main_part + ": the root element is not a workbook");
  auto rels = load_relationships(zip, main_part);
  if (!rels) return std::unexpected(std::move(rels.error()));

  std::vector<std::string> names;
  std::vector<std::string> parts;
  each_child(child(workbook, "sheets"), "sheet", [&](pugi::xml_node sheet) {
    names.emplace_back(sheet.attribute("name").value());
    // The relationship id ties a sheet name to its part; neither its position nor its file name
    // does. The first sheet may well be stored as "sheet3.xml".
    const auto it = rels->find(attribute(sheet, "id", true).value());
    const bool worksheet = it != rels->end() && ends_with(it->second.type, "/worksheet");
    // Added for every sheet, even with an empty name, to keep both lists the same length.
    parts.push_back(worksheet ? it->second.target : std::string());
  });

  std::string shared_part;
  for (const auto& [id, rel] : *rels) {
    if (ends_with(rel.type, "/sharedStrings")) shared_part = rel.target;
  }
  // For a workbook part in "xl/" this gives "xl/sharedStrings.xml"; if that does not exist either,
  // the table is simply empty.
  if (shared_part.empty()) shared_part = folder_of(main_part) + "sharedStrings.xml";
  auto shared = load_shared_strings(zip, shared_part);
  if (!shared) return std::unexpected(std::move(shared.error()));
  // The archive is handed over last, after everything above has finished reading from it.
  return std::make_unique<OfficeOpenXml>(std::move(zip), std::move(names), std::move(parts), std::move(*shared));
}

}  // namespace corvane::i18n
