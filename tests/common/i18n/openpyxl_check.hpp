#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support.hpp"

namespace corvane::i18n::test {

// Opens a workbook with openpyxl and reports what an independent reader
// sees: {"sheets":[..], "freeze":.., "widths":[A..D], "types":[..],
// "rows":[[module, key, zh, en], ...]} for the sheet "messages". Empty
// when python3-openpyxl is missing (the caller skips).
inline std::optional<nlohmann::json> inspect_with_openpyxl(const fs::path& workbook, const TempDir& scratch) {
  const auto python = openpyxl_python();
  if (!python) return std::nullopt;
  const auto script = scratch / "corvane_openpyxl_dump.py";
  const auto out = scratch / "corvane_openpyxl_dump.json";
  write_text_file(script, R"(import json, sys
import openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["messages"]
rows = [["" if c.value is None else c.value for c in r] for r in ws.iter_rows(max_col=4)]
types = sorted({c.data_type for r in ws.iter_rows() for c in r if c.value is not None})
widths = [ws.column_dimensions[c].width for c in "ABCD"]
json.dump({"sheets": wb.sheetnames, "freeze": ws.freeze_panes, "widths": widths, "types": types, "rows": rows},
          open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)
)");
  const std::string cmd = *python + " '" + script.string() + "' '" + workbook.string() + "' '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) return nlohmann::json{{"error", "openpyxl could not open the workbook"}};
  const auto bytes = read_bytes(out);
  return nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
}

}  // namespace corvane::i18n::test
