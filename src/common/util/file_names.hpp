#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/util/unique_fd.hpp"

namespace corvane::util {

// The translation lookup (key to text in the current language). The names
// below fall back on translated texts; passing the lookup in keeps this
// module free of the translation store.
using TextLookup = std::function<std::string(std::string_view key)>;

inline constexpr std::string_view kUnnamedFileKey = "common.unnamedFile";
inline constexpr std::string_view kUnknownDeviceKey = "common.unknownDevice";

// Cleaned names are cut to this many bytes: with " (n)" and ".part" added
// they still fit the 255-byte name limit of Linux file systems.
inline constexpr std::size_t kMaxFileNameBytes = 200;
// A longer extension is not worth keeping at the stem's expense.
inline constexpr std::size_t kMaxKeptExtensionBytes = 40;

// `p` without a leading "\\?\" (the form canonical Windows paths take);
// anything else is returned unchanged.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& p);

// A name that can stand as one file name in a folder: reserved and control
// characters replaced by "_", white space and dots trimmed at both ends, cut
// to kMaxFileNameBytes; the translated unnamed-file text when nothing is left.
std::string safe_file_name(std::string_view name, const TextLookup& translate);

// One plain file name: not empty, valid UTF-8, no "/", "\\", ":" or NUL,
// and no leading dot (which also keeps out "." and "..").
bool is_plain_file_name(std::string_view name);

// A name's stem and extension: the extension starts at the last dot, but a
// dot that starts the name (".bashrc") opens no extension.
struct FileNameParts {
  std::string_view stem;
  std::string_view extension;  // with its dot; empty when there is none
};
FileNameParts split_file_name(std::string_view name);

// "stem (n).ext" for n > 0: "a.txt" -> "a (1).txt", "README" -> "README (1)",
// ".bashrc" -> ".bashrc (1)"; the name itself for n = 0.
std::string numbered_file_name(std::string_view name, std::uint64_t n);

// The path in `folder` for `name` (cleaned by safe_file_name) that nothing
// occupies yet: "stem (n).ext" with n = 1, 2, ... while the name is taken.
// It only looks; see create_unique_file for a name that is also claimed.
std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view name,
                                       const TextLookup& translate);

struct CreatedFile {
  std::filesystem::path path;
  UniqueFd fd;  // open for writing
};

// Like unique_file_path, but creates the file exclusively (O_CREAT|O_EXCL),
// moving on to the next " (n)" when another writer got there first, so two
// writers never share one name. Fails when the folder refuses the file.
std::expected<CreatedFile, std::string> create_unique_file(const std::filesystem::path& folder, std::string_view name,
                                                           const TextLookup& translate, mode_t mode = 0666);

// The folder of one sending device inside `base`: its cleaned name, "-" and
// the last six ASCII letters and digits of its id (the name alone when the id
// has none). Nothing is created.
std::filesystem::path peer_folder_name(const std::filesystem::path& base, std::string_view device_name,
                                       std::string_view device_id, const TextLookup& translate);

// The first folder in `base` whose name ends with "-" and the device's code,
// so a device's folder is found again after it was renamed.
std::optional<std::filesystem::path> find_peer_folder(const std::filesystem::path& base, std::string_view device_id);

}  // namespace corvane::util
