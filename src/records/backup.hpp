/*
 * Defines the records of the backup feature and, after the namespace closes, the tables that map
 * each member to its JSON key. A Manifest nests DeviceInfo, EncryptionInfo, Stats and Entry, so
 * their tables serve both the manifest and their own readers. The remaining records are flat
 * command arguments, results or progress payloads. The readers and writers declared between the
 * structs and the tables consult those tables, so a member that is missing from its table does not
 * reach the JSON.
 */
#pragma once

// The backup archive's manifest, the export options, the results of the
// backup commands, the progress payload and the map of front-end preferences
// that travels with them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.hpp"

namespace corvane {

// Front-end local-storage preferences, ordered by key.
using PreferenceMap = std::map<std::string, std::string>;

// Manifest::format_version starts at 0, not at this value, so code that builds a manifest has to
// assign it explicitly.
inline constexpr std::uint32_t kBackupFormatVersion = 1;
// A view of a string literal, valid for the whole run; Manifest::platform holds its own copy as a
// std::string.
inline constexpr std::string_view kBackupPlatform = "linux";

// Identifies the exporting device inside the manifest. ImportPreview carries the same kind of data
// flat, as device_id and device_name.
struct DeviceInfo {
  std::string id;
  std::string nickname;

  bool operator==(const DeviceInfo&) const = default;
};

// How an archive's entries are protected; this build never writes one.
struct EncryptionInfo {
  std::string algorithm;
  std::string mode;
  std::string kdf;
  // Unsigned 32-bit, so a count above 4294967295 does not fit.
  std::uint32_t iterations = 0;

  bool operator==(const EncryptionInfo&) const = default;
};

// Totals stored in the manifest beside the entry list. Nothing in this type ties them to
// Manifest::entries, so whoever fills the manifest keeps the two in step.
struct Stats {
  std::uint64_t messages = 0;
  std::uint64_t notes = 0;
  std::uint64_t trusted = 0;
  std::uint64_t files = 0;
  // A sum of sizes, kept in 64 bits because 32 bits would overflow at 4 GiB.
  std::uint64_t file_bytes = 0;

  bool operator==(const Stats&) const = default;
};

// One archived entry other than manifest.json.
struct Entry {
  std::string path;  // "/"-separated name inside the archive
  std::uint64_t size = 0;
  // A SHA-256 digest is 32 bytes at two digits each, hence 64. String comparison is
  // case-sensitive, so a digest computed for checking must be lowercase as well.
  std::string sha256;  // 64 lowercase hexadecimal digits

  bool operator==(const Entry&) const = default;
};

// The content of manifest.json.
struct Manifest {
  std::uint32_t format_version = 0;
  std::string app_version;
  std::string platform;
  std::int64_t exported_at = 0;
  DeviceInfo device;
  std::string download_root;
  bool encrypted = false;
  // Separate from the encrypted flag: the type does not force the two to agree, so code that sets
  // one must consider the other.
  std::optional<EncryptionInfo> encryption;
  // Defaulted in the table below, so a manifest without localStorage still reads and leaves this
  // map empty.
  PreferenceMap local_storage;
  Stats stats;
  std::vector<Entry> entries;  // in the order the entries were written

  // Compares the entries in sequence, so two manifests listing the same files in a different order
  // are unequal.
  bool operator==(const Manifest&) const = default;
};

// The argument `options` of export_data; every option is on unless given.
struct ExportOptions {
  // These initialisers cover options built in C++. Options read from JSON get the same value for a
  // missing key through `on` in the table below, so a changed default has to be changed in both
  // places.
  bool include_history = true;
  bool include_notes = true;
  bool include_trust = true;
  bool include_files = true;

  bool operator==(const ExportOptions&) const = default;
};

// Reports a finished export. The counts are separate from bytes, so a bytes value of 0 does not
// mean that the archive holds nothing.
struct ExportResult {
  std::string path;
  std::uint64_t bytes = 0;  // 0 when the archive's size cannot be read
  std::uint64_t entries = 0;
  std::uint64_t messages = 0;
  std::uint64_t files = 0;
  std::uint64_t file_bytes = 0;

  bool operator==(const ExportResult&) const = default;
};

// Shared by three operations, told apart by mode. Its counts include skipped_files, which has no
// counterpart in Stats.
struct ImportResult {
  std::string mode;  // "merge" | "replace" | "restore"
  std::string backup_path;
  std::uint64_t messages = 0;
  std::uint64_t notes = 0;
  std::uint64_t trusted = 0;
  std::uint64_t files = 0;
  std::uint64_t skipped_files = 0;
  // Not derived from local_storage here, so the code that fills the record sets both. An empty map
  // alone could not tell "no preferences stored" from "stored but empty".
  bool has_local_storage = false;
  PreferenceMap local_storage;

  bool operator==(const ImportResult&) const = default;
};

// Describes an archive in flat form: device and count values stand at the top level instead of in
// nested objects. Unlike Stats it has no trusted count.
struct ImportPreview {
  std::uint32_t format_version = 0;
  std::string app_version;
  std::string platform;
  std::int64_t exported_at = 0;
  std::string device_id;
  std::string device_name;
  std::string download_root;
  bool encrypted = false;
  std::uint64_t messages = 0;
  std::uint64_t notes = 0;
  std::uint64_t files = 0;
  std::uint64_t file_bytes = 0;
  // Only the number of preferences; the keys and values themselves are not part of the preview.
  std::uint64_t local_storage_keys = 0;

  bool operator==(const ImportPreview&) const = default;
};

// The first five counters match Stats in name and type; the last two add byte totals. total_bytes
// is a stored value, not a sum computed by this type.
struct DataUsage {
  std::uint64_t messages = 0;
  std::uint64_t notes = 0;
  std::uint64_t trusted = 0;
  std::uint64_t files = 0;
  std::uint64_t file_bytes = 0;
  std::uint64_t data_bytes = 0;
  std::uint64_t total_bytes = 0;

  bool operator==(const DataUsage&) const = default;
};

struct BackupListItem {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  // Signed, like the manifest's exported_at, whereas sizes and counts are unsigned.
  std::int64_t created_at = 0;

  bool operator==(const BackupListItem&) const = default;
};

// Payload of "backup://progress".
struct BackupProgress {
  std::string stage;  // "export" | "import" | "restore"
  std::uint64_t transferred = 0;
  // Starts at 0, so a consumer that turns transferred / total into a percentage has to handle a
  // zero total.
  std::uint64_t total = 0;

  bool operator==(const BackupProgress&) const = default;
};

std::string manifest_to_json(const Manifest& m);
// Checks the shape, not the meaning: a manifest whose formatVersion is 7 still reads, and
// comparing it with kBackupFormatVersion is left to the caller.
json::Result<Manifest> read_manifest(std::string_view text);
json::Result<DeviceInfo> read_device_info(std::string_view text);
json::Result<EncryptionInfo> read_encryption_info(std::string_view text);
json::Result<Stats> read_stats(std::string_view text);
json::Result<Entry> read_entry(std::string_view text);

// From an already parsed JSON value (a command argument).
json::Result<ExportOptions> read_export_options(json::Node value);
// Takes the same argument as unparsed text; malformed JSON and a value of the wrong shape both
// come back as an error in the result.
json::Result<ExportOptions> read_export_options(std::string_view value_json);

std::string preference_map_to_json(const PreferenceMap& m);
json::Result<PreferenceMap> read_preference_map(json::Node value);
json::Result<PreferenceMap> read_preference_map(std::string_view value_json);

std::string export_result_to_json(const ExportResult& r);
std::string import_result_to_json(const ImportResult& r);
std::string import_preview_to_json(const ImportPreview& p);
std::string data_usage_to_json(const DataUsage& u);
std::string backup_list_to_json(const std::vector<BackupListItem>& items);
std::string backup_progress_to_json(const BackupProgress& p);

}  // namespace corvane

// The tables follow the structs because they take pointers to members, which need complete types.
// A specialisation must also be declared before anything instantiates it, so a new record's table
// belongs here in the header.
template <>
struct corvane::json::RecordTraits<corvane::DeviceInfo> {
  using M = corvane::DeviceInfo;
  static constexpr std::string_view name = "DeviceInfo";
  static constexpr auto fields = std::tuple{
      required("id", &M::id),
      required("nickname", &M::nickname),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::EncryptionInfo> {
  using M = corvane::EncryptionInfo;
  static constexpr std::string_view name = "EncryptionInfo";
  // The keys are part of the stored archive format. Renaming a required key would make manifests
  // written with the old key fail to read.
  static constexpr auto fields = std::tuple{
      required("algorithm", &M::algorithm),
      required("mode", &M::mode),
      required("kdf", &M::kdf),
      required("iterations", &M::iterations),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::Stats> {
  using M = corvane::Stats;
  static constexpr std::string_view name = "Stats";
  // Every count is required: one missing member fails the whole Stats object, and with it the
  // manifest.
  static constexpr auto fields = std::tuple{
      required("messages", &M::messages), required("notes", &M::notes),          required("trusted", &M::trusted),
      required("files", &M::files),       required("fileBytes", &M::file_bytes),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::Entry> {
  using M = corvane::Entry;
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = std::tuple{
      required("path", &M::path),
      required("size", &M::size),
      required("sha256", &M::sha256),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::Manifest> {
  using M = corvane::Manifest;
  static constexpr std::string_view name = "Manifest";
  // The keys encryption and localStorage are the two that are not required. Encryption lacks the
  // omitted_when_absent mark that the optional members of the access events carry, so do not
  // assume that the key disappears when there is no value.
  static constexpr auto fields = std::tuple{
      required("formatVersion", &M::format_version),
      required("appVersion", &M::app_version),
      required("platform", &M::platform),
      required("exportedAt", &M::exported_at),
      required("device", &M::device),
      required("downloadRoot", &M::download_root),
      required("encrypted", &M::encrypted),
      optional("encryption", &M::encryption).trailing(),
      defaulted("localStorage", &M::local_storage),
      required("stats", &M::stats),
      required("entries", &M::entries),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::ExportOptions> {
  using M = corvane::ExportOptions;
  static constexpr std::string_view name = "ExportOptions";
  // Supplies true for a missing key, since a plain bool default would be false. For example
  // {"includeFiles":false} turns files off and leaves history, notes and trust on. The unary plus
  // converts the captureless lambda to the declared function pointer type.
  static constexpr bool (*on)() = +[] { return true; };
  static constexpr auto fields = std::tuple{
      defaulted("includeHistory", &M::include_history, on),
      defaulted("includeNotes", &M::include_notes, on),
      defaulted("includeTrust", &M::include_trust, on),
      defaulted("includeFiles", &M::include_files, on),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::ExportResult> {
  using M = corvane::ExportResult;
  static constexpr std::string_view name = "ExportResult";
  static constexpr auto fields = std::tuple{
      required("path", &M::path),         required("bytes", &M::bytes), required("entries", &M::entries),
      required("messages", &M::messages), required("files", &M::files), required("fileBytes", &M::file_bytes),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::ImportResult> {
  using M = corvane::ImportResult;
  static constexpr std::string_view name = "ImportResult";
  // localStorage is required here but defaulted in the manifest table, so the result always
  // carries the map, even when it is empty.
  static constexpr auto fields = std::tuple{
      required("mode", &M::mode),
      required("backupPath", &M::backup_path),
      required("messages", &M::messages),
      required("notes", &M::notes),
      required("trusted", &M::trusted),
      required("files", &M::files),
      required("skippedFiles", &M::skipped_files),
      required("hasLocalStorage", &M::has_local_storage),
      required("localStorage", &M::local_storage),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::ImportPreview> {
  using M = corvane::ImportPreview;
  static constexpr std::string_view name = "ImportPreview";
  static constexpr auto fields = std::tuple{
      required("formatVersion", &M::format_version),
      required("appVersion", &M::app_version),
      required("platform", &M::platform),
      required("exportedAt", &M::exported_at),
      required("deviceId", &M::device_id),
      required("deviceName", &M::device_name),
      required("downloadRoot", &M::download_root),
      required("encrypted", &M::encrypted),
      required("messages", &M::messages),
      required("notes", &M::notes),
      required("files", &M::files),
      required("fileBytes", &M::file_bytes),
      required("localStorageKeys", &M::local_storage_keys),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::DataUsage> {
  using M = corvane::DataUsage;
  static constexpr std::string_view name = "DataUsage";
  static constexpr auto fields = std::tuple{
      required("messages", &M::messages),      required("notes", &M::notes),
      required("trusted", &M::trusted),        required("files", &M::files),
      required("fileBytes", &M::file_bytes),   required("dataBytes", &M::data_bytes),
      required("totalBytes", &M::total_bytes),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::BackupListItem> {
  using M = corvane::BackupListItem;
  static constexpr std::string_view name = "BackupListItem";
  static constexpr auto fields = std::tuple{
      required("name", &M::name),
      required("path", &M::path),
      required("size", &M::size),
      required("createdAt", &M::created_at),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::BackupProgress> {
  using M = corvane::BackupProgress;
  static constexpr std::string_view name = "BackupProgress";
  static constexpr auto fields = std::tuple{
      required("stage", &M::stage),
      required("transferred", &M::transferred),
      required("total", &M::total),
  };
};
