/*
 * Binds the generic JSON writer and reader to the backup records. Stored archive records are read
 * straight from text, while command arguments go through read_node with from_value set, whether
 * they arrive as a parsed node or as text. The writers pass on a size estimate where the output is
 * larger or grows with a list.
 */
#include "records/backup.hpp"

namespace corvane {

namespace {

// Parses first, then reads the root exactly as the Node overloads do, so both forms of an argument
// follow the same rules. A parse error is moved into the Result<T>. The document is local and must
// stay alive until read_node returns.
template <class T>
json::Result<T> read_value_text(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return json::read_node<T>(doc->root(), {.from_value = true});
}

}  // namespace

// The estimate grows with the entry list: 10 entries give 512 + 10 * 128 = 1792.
std::string manifest_to_json(const Manifest& m) { return json::to_json(m, 512 + m.entries.size() * 128); }

json::Result<Manifest> read_manifest(std::string_view text) { return json::read<Manifest>(text); }
json::Result<DeviceInfo> read_device_info(std::string_view text) { return json::read<DeviceInfo>(text); }
json::Result<EncryptionInfo> read_encryption_info(std::string_view text) { return json::read<EncryptionInfo>(text); }
json::Result<Stats> read_stats(std::string_view text) { return json::read<Stats>(text); }
json::Result<Entry> read_entry(std::string_view text) { return json::read<Entry>(text); }

// A value from the front end: an over-long array is an invalid length
// ("fewer elements in array"), not trailing characters.
json::Result<ExportOptions> read_export_options(json::Node value) {
  return json::read_node<ExportOptions>(value, {.from_value = true});
}
json::Result<ExportOptions> read_export_options(std::string_view value_json) {
  return read_value_text<ExportOptions>(value_json);
}

std::string preference_map_to_json(const PreferenceMap& m) { return json::to_json(m); }

json::Result<PreferenceMap> read_preference_map(json::Node value) {
  return json::read_node<PreferenceMap>(value, {.from_value = true});
}
json::Result<PreferenceMap> read_preference_map(std::string_view value_json) {
  return read_value_text<PreferenceMap>(value_json);
}

std::string export_result_to_json(const ExportResult& r) { return json::to_json(r); }
std::string import_result_to_json(const ImportResult& r) { return json::to_json(r, 256); }
std::string import_preview_to_json(const ImportPreview& p) { return json::to_json(p, 384); }
std::string data_usage_to_json(const DataUsage& u) { return json::to_json(u); }
// The 2 covers the brackets of an empty list; three items give 2 + 3 * 160 = 482.
std::string backup_list_to_json(const std::vector<BackupListItem>& items) {
  return json::to_json(items, 2 + items.size() * 160);
}
std::string backup_progress_to_json(const BackupProgress& p) { return json::to_json(p, 64); }

}  // namespace corvane
