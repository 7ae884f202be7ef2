#pragma once

// Thunar keeps every custom action of the user in one uca.xml; ours are the
// actions whose unique-id starts with kThunarIdPrefix, and only those change.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::desktop_entries {

inline constexpr std::string_view kThunarIdPrefix = "corvane-share";
// A uca.xml bigger than this is not edited.
inline constexpr std::size_t kMaxUcaBytes = 4 * 1024 * 1024;

struct ThunarAction {
  std::string id;  // starts with kThunarIdPrefix
  std::string name;
  std::string command;  // quoted already; %F stands for the selection
};

// `current` is the file's text, none when it does not exist. Gives the new
// text with the user's actions kept in place and ours replaced by `actions`,
// or none when the file is left as it is (no actions of ours and none
// wanted). Error when the text is not a uca.xml this can edit safely.
std::expected<std::optional<std::string>, std::string> edit_uca_xml(const std::optional<std::string>& current,
                                                                    const std::vector<ThunarAction>& actions);

// True when the text holds no action at all (the file can go).
bool uca_xml_empty(std::string_view text);

}  // namespace corvane::platform::desktop_entries
