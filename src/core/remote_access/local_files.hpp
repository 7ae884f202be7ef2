#pragma once

// Where remote downloads land on this device. A download is written under a
// hidden name claimed exclusively in the target folder and moved to its
// visible name only when complete, never over an existing file: two
// downloads never share or truncate one file, and no partial file ever
// stands under a final name.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/util/file_names.hpp"
#include "common/util/unique_fd.hpp"

namespace corvane::remote_access {

struct PartFile {
  std::filesystem::path path;
  util::UniqueFd fd;  // open for writing
};

// A new hidden ".corvane-part-<uuid>" file in `folder`; the error is errno.
std::expected<PartFile, int> claim_part_file(const std::filesystem::path& folder);

// Moves `part` to the first free "stem (n).ext" form of `name` (cleaned as
// unique_file_path cleans it) in `folder`. Returns the final path; the error
// is errno.
std::expected<std::filesystem::path, int> publish_part_file(const std::filesystem::path& part,
                                                            const std::filesystem::path& folder, std::string_view name,
                                                            const util::TextLookup& translate);

// The local name of a remote file: the given name, else the last component
// of the owner's path (read as a Windows path); reserved and control
// characters replaced, blanks and dots trimmed; "remote-file" when empty.
std::string remote_download_file_name(std::string_view name, std::string_view remote_path);
// An archive path component: the same cleaning, the unnamed text when empty.
std::string name_or_unnamed(std::string_view name, const util::TextLookup& translate);

// Drag copies are kept this long before the start-up clean-up removes them.
inline constexpr std::chrono::seconds kDragCopyLifetime{86400};
// Removes the files (not folders, not links) of the data folder's
// "drag-inbox" and "drag-export" last modified more than kDragCopyLifetime
// before `now`; failures are ignored.
void clean_drag_temp_folders(const std::filesystem::path& data_dir, std::filesystem::file_time_type now);

}  // namespace corvane::remote_access
