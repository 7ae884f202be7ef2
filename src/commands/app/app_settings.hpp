#pragma once

// The settings rules that several application commands share: the nickname
// check, the receive-folder change and the save of config.json.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace corvane {

struct AppState;
class Settings;

// Characters (Unicode scalar values), not bytes: 16 Chinese characters fit.
inline constexpr std::size_t kMaxNicknameChars = 16;

// The nickname trimmed of white space, or the translated refusal
// (backend.commands.nicknameRequired / nicknameTooLong).
std::expected<std::string, std::string> checked_nickname(std::string_view raw);

// Writes config.json from the settings in force. They are read while the
// save lock is held, so of two racing saves the file ends with the later
// look at the state. A failed write is not reported: the state stays
// authoritative until the next save.
void save_config(AppState& state);

// Makes `folder` (trimmed, not blank) the receive folder: refused when it
// names something that is not a folder (backend.commands.notFolder) or
// cannot be created (backend.commands.createFolderFailed {err}); stored in
// its canonical form when that can be had.
std::expected<void, std::string> apply_receive_folder(Settings& settings, std::string_view folder);

}  // namespace corvane
