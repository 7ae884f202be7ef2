#pragma once

// Small file helpers of the file commands.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/util/file_names.hpp"
#include "common/util/files.hpp"

namespace corvane::files_detail {

util::TextLookup translator();

// Something is at `path`, links followed.
bool exists_at(const std::filesystem::path& path);

using util::make_folder;

std::error_code write_all(int fd, std::string_view bytes);
// Copies the regular file at `source` into the open `fd` from its start.
std::error_code copy_into(const std::filesystem::path& source, int fd);

// `bytes` into a new file of `folder` under a free form of `name`; the path
// of the file written, or the error text. A failed write leaves no file.
std::expected<std::filesystem::path, std::string> write_new_file(const std::filesystem::path& folder,
                                                                 std::string_view name, std::string_view bytes);

}  // namespace corvane::files_detail
