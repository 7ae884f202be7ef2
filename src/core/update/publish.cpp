/*
 * Publishes an update manifest lying beside the executable, together with the build it names, into
 * the share folder. It first compares versions, then checks the file name in the manifest, and
 * only then copies the manifest and after it the build. Each failure is logged and ends the run,
 * while copies already made stay in place.
 */
#include "core/update/publish.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "common/util/file_names.hpp"
#include "common/util/files.hpp"
#include "common/util/text.hpp"
#include "core/update/rules.hpp"

namespace corvane::update {

namespace fs = std::filesystem;

namespace {

// The parser is told not to throw, so broken JSON comes back as a discarded value and gives none,
// as an unreadable or oversized file does. The result may be any JSON type, so callers test for an
// object first.
std::optional<nlohmann::json> read_manifest(const fs::path& path) {
  auto text = util::read_whole_file(path);
  if (!text || text->size() > kMaxManifestBytes) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

}  // namespace

std::optional<std::string> read_manifest_version(const fs::path& path) {
  const auto doc = read_manifest(path);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto it = doc->find("version");
  if (it == doc->end() || !it->is_string()) return std::nullopt;
  return std::string(util::trim_white_space(it->get<std::string>()));
}

void publish_update_beside_exe(const fs::path& data_dir, const std::optional<fs::path>& exe, std::ostream& log) {
  if (!exe || !exe->has_parent_path()) return;
  const fs::path exe_dir = exe->parent_path();
  const fs::path source = exe_dir / kManifestName;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present here and then fails
  // with a logged error at the copy. Without a manifest beside the executable there is nothing to
  // publish, and no share folder is made.
  if (!fs::exists(fs::symlink_status(source, ec))) return;
  const fs::path share = data_dir / "share";
  if (auto made = util::make_folder(share)) {
    log << "[corvane] 创建 share 目录失败: " << made.message() << '\n';
    return;
  }
  const fs::path target = share / kManifestName;
  const auto source_version = read_manifest_version(source);
  const auto target_version = read_manifest_version(target);
  // Only a strictly newer share stops the copy: 1.10.0 in the share beats 1.9.0 here, while equal
  // versions are copied again. When either version cannot be read, the comparison is skipped and
  // publishing goes on.
  if (source_version && target_version && version_newer_than(*target_version, *source_version)) {
    log << "[corvane] share 中已有更新版本 " << *target_version << "，跳过发布 " << *source_version << '\n';
    return;
  }
  // The name is checked before anything is copied, so a manifest that points
  // out of the share folder is never published at all.
  const auto doc = read_manifest(source);
  std::optional<std::string> exe_url;
  if (doc && doc->is_object())
    if (const auto it = doc->find("exe_url"); it != doc->end() && it->is_string()) exe_url = it->get<std::string>();
  if (exe_url && !util::is_plain_file_name(*exe_url)) {
    log << "[corvane] 发布 exe 失败: exe_url 必须是单个文件名: " << *exe_url << '\n';
    return;
  }
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    log << "[corvane] 发布 pc-update.json 失败: " << ec.message() << '\n';
    return;
  }
  // A manifest that names no build is published alone.
  if (!exe_url) return;
  const fs::path source_exe = exe_dir / *exe_url;
  if (!fs::exists(fs::symlink_status(source_exe, ec))) {
    log << "[corvane] 发布清单已就位，但 exe 不存在: " << util::path_text(source_exe) << '\n';
    return;
  }
  const fs::path target_exe = share / *exe_url;
  fs::copy_file(source_exe, target_exe, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    log << "[corvane] 发布 exe 失败: " << ec.message() << '\n';
    return;
  }
  log << "[corvane] 更新清单已发布: " << util::path_text(target) << " + " << util::path_text(target_exe) << '\n';
}

}  // namespace corvane::update
