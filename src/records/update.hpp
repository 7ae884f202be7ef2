#pragma once

// Update manifests (pc-update.json, fetched from a peer's share folder) and
// the update offer the check hands to the front end and gets back on install.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.hpp"

namespace corvane {

// The content of a pc-update.json; never written by this program.
struct PcUpdateManifest {
  std::string version;
  std::string exe_url;  // http(s) address, or relative to the manifest's own
  std::string sha256;
  std::vector<std::string> release_notes;

  bool operator==(const PcUpdateManifest&) const = default;
};

// The offer: the manifest with the installer's address made absolute.
struct PcUpdateInfo {
  std::string version;
  std::string download_url;
  std::string sha256;
  std::vector<std::string> release_notes;

  bool operator==(const PcUpdateInfo&) const = default;
};

json::Result<PcUpdateManifest> read_pc_update_manifest(std::string_view text);

std::string pc_update_info_to_json(const PcUpdateInfo& info);
// The update check's result: the offer, or null when none is newer.
std::string update_check_result_to_json(const std::optional<PcUpdateInfo>& offer);

// Reads an offer from the members of a JSON object: all four keys required,
// the first missing one named in field order; a repeated key fails; unknown
// keys are skipped.
json::Result<PcUpdateInfo> read_update_info(json::Node object);
// Reads the argument `info` of install_update: an object (as above) or an
// array of exactly four values.
json::Result<PcUpdateInfo> read_pc_update_info(json::Node value);
json::Result<PcUpdateInfo> read_pc_update_info(std::string_view value_json);

}  // namespace corvane

template <>
struct corvane::json::RecordTraits<corvane::PcUpdateManifest> {
  using M = corvane::PcUpdateManifest;
  static constexpr std::string_view name = "PcUpdateManifest";
  static constexpr auto fields = std::tuple{
      required("version", &M::version),
      required("exeUrl", &M::exe_url),
      required("sha256", &M::sha256),
      defaulted("releaseNotes", &M::release_notes),
  };
};

template <>
struct corvane::json::RecordTraits<corvane::PcUpdateInfo> {
  using M = corvane::PcUpdateInfo;
  static constexpr std::string_view name = "PcUpdateInfo";
  static constexpr auto fields = std::tuple{
      required("version", &M::version),
      required("downloadUrl", &M::download_url),
      required("sha256", &M::sha256),
      required("releaseNotes", &M::release_notes),
  };
};
