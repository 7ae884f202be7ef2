/*
 * Reads update manifests and offers from JSON and writes offers back out through the record codecs
 * of the JSON layer. An offer that arrives as an object is read by a member loop of its own; other
 * shapes go to the generic record reader. The overload for text parses a document and then joins
 * the one for nodes, so both accept the same forms.
 */
#include "records/update.hpp"

#include <array>

namespace corvane {

namespace {

// The order matters: a key's position selects the case in read_update_info and decides which
// missing key is reported first.
constexpr std::array<std::string_view, 4> kInfoKeys = {"version", "downloadUrl", "sha256", "releaseNotes"};

}  // namespace

json::Result<PcUpdateManifest> read_pc_update_manifest(std::string_view text) {
  return json::read<PcUpdateManifest>(text);
}

std::string pc_update_info_to_json(const PcUpdateInfo& info) { return json::to_json(info); }

std::string update_check_result_to_json(const std::optional<PcUpdateInfo>& offer) {
  return offer ? json::to_json(*offer) : std::string("null");
}

json::Result<PcUpdateInfo> read_update_info(json::Node object) {
  using Texts = json::Codec<std::string>;
  using Notes = json::Codec<std::vector<std::string>>;
  json::ReadCtx ctx{{.from_value = true}, {}, {}};
  if (object.kind() != json::Kind::Object) {
    json::invalid_type(ctx, object, json::Codec<PcUpdateInfo>::expected);
    return std::unexpected(ctx.take_error());
  }
  PcUpdateInfo info;
  std::array<bool, kInfoKeys.size()> seen{};
  const bool ok = object.each_member([&](std::string_view key, json::Node value) {
    std::size_t index = 0;
    while (index < kInfoKeys.size() && kInfoKeys[index] != key) ++index;
    // True continues the walk; the value of an unknown key is not examined.
    if (index == kInfoKeys.size()) return true;
    // Tested before the value is read, so a repeat fails even when both values are equal.
    if (seen[index]) return json::detail::duplicate_field(ctx, key);
    seen[index] = true;
    bool good = false;
    switch (index) {
      case 0:
        good = Texts::read(value, info.version, ctx);
        break;
      case 1:
        good = Texts::read(value, info.download_url, ctx);
        break;
      case 2:
        good = Texts::read(value, info.sha256, ctx);
        break;
      default:
        good = Notes::read(value, info.release_notes, ctx);
        break;
    }
    if (!good) ctx.path.emplace_back(key);
    return good;
  });
  if (!ok) return std::unexpected(ctx.take_error());
  // Runs only after a complete walk, so a wrong type or a repeated key is reported ahead of a
  // missing one. An object with only "sha256" fails on "version".
  for (std::size_t i = 0; i < kInfoKeys.size(); ++i) {
    if (!seen[i]) {
      json::detail::missing_field(ctx, kInfoKeys[i]);
      return std::unexpected(ctx.take_error());
    }
  }
  return info;
}

json::Result<PcUpdateInfo> read_pc_update_info(json::Node value) {
  if (value.kind() == json::Kind::Object) return read_update_info(value);
  // The array form and the wrong kinds behave as any record read from a value.
  return json::read_node<PcUpdateInfo>(value, {.from_value = true});
}

json::Result<PcUpdateInfo> read_pc_update_info(std::string_view value_json) {
  auto doc = json::Document::parse(value_json);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_pc_update_info(doc->root());
}

}  // namespace corvane
