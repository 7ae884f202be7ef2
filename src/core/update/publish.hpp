#pragma once

// Set-up's publishing of an update found beside the executable: the manifest
// and the build it names go into the share folder, where peers fetch them.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace corvane::update {

// The trimmed `version` of a manifest file; none when it cannot be read.
std::optional<std::string> read_manifest_version(const std::filesystem::path& path);

// Copies `pc-update.json` from beside `exe` to `data_dir`/share, and the file
// its `exe_url` names (one plain file name only), unless the share folder
// already holds a newer version. Failures are lines on `log`; none stops
// the start.
void publish_update_beside_exe(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& exe,
                               std::ostream& log);

}  // namespace corvane::update
