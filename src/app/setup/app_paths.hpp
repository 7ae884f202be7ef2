#pragma once

// Where the application keeps its data and where received files go by
// default, from the XDG environment.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kAppIdentifier = "com.merivosca.corvane";
inline constexpr std::string_view kReceiveFolderName = "澈舟文件传输";

// An environment variable's value; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

EnvLookup process_environment();

// $HOME, else the password database's home of this user.
std::optional<std::filesystem::path> home_dir(const EnvLookup& env);

// $CORVANE_DATA_DIR when set, else $XDG_DATA_HOME (default ~/.local/share)
// joined with the application identifier; none when no home can be found.
std::optional<std::filesystem::path> resolve_data_dir(const EnvLookup& env);

// The user's download folder: XDG_DOWNLOAD_DIR of user-dirs.dirs in
// $XDG_CONFIG_HOME (default ~/.config), else ~/Downloads; none without a
// home, or when user-dirs.dirs points it at the home itself (switched off).
std::optional<std::filesystem::path> resolve_download_dir(const EnvLookup& env);

// The download folder joined with the product's folder name, or the data
// folder joined with it when there is no download folder.
std::filesystem::path default_receive_dir(const EnvLookup& env, const std::filesystem::path& data_dir);

// The value of `key` in the text of a user-dirs.dirs file ("$HOME/..." or an
// absolute path in double quotes); none when absent or malformed.
std::optional<std::filesystem::path> read_user_dir(std::string_view file_text, std::string_view key,
                                                   const std::filesystem::path& home);

}  // namespace corvane
