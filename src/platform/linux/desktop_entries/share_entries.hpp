#pragma once

// The file managers' "send with CorVane" entries: a Nautilus script folder,
// Nemo actions, a Dolphin service menu, Thunar custom actions and an "Open
// with" desktop entry for all files. Each starts the program with
// `--share PATH…` or `--share-peer ID PATH…`; paths travel as arguments,
// never inside a shell line.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::desktop_entries {

struct Roots {
  std::filesystem::path data_home;    // $XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else ~/.config
};

// $HOME when absolute, else the user's entry in the password database.
std::optional<std::filesystem::path> home_folder();

// From the environment; relative XDG values are ignored, as the base
// directory rules ask.
std::expected<Roots, std::string> roots_from_environment();

struct ShareTarget {
  std::string peer_id;
  std::string name;  // shown in the menu
};

struct ShareMenu {
  std::filesystem::path program;
  std::string app_name;          // the submenu, and the prefix where there is none
  std::string any_device_label;  // the entry that asks for a device
  std::vector<ShareTarget> targets;
};

struct EntryFile {
  std::filesystem::path path;
  std::string text;
  bool executable = false;
};

// Menu text as every format can carry it: no control characters, path
// separators, quotes, field-code or shell characters; at most
// kMaxLabelBytes; "" when nothing is left.
std::string menu_label(std::string_view text);
inline constexpr std::size_t kMaxLabelBytes = 64;

// A device id goes on the command lines bare, so only ids of letters,
// digits and "-" (at most this long) get an entry.
bool usable_peer_id(std::string_view id);
inline constexpr std::size_t kMaxPeerIdBytes = 64;

// Every file of the menu except Thunar's shared uca.xml, in a fixed order.
std::expected<std::vector<EntryFile>, std::string> share_entry_files(const Roots& roots, const ShareMenu& menu);

// Writes the entries (a file whose text is already right stays untouched),
// removes the ones of devices no longer listed, and puts the Thunar actions
// into uca.xml when that file can be edited safely.
std::expected<void, std::string> write_share_entries(const Roots& roots, const ShareMenu& menu);

// Removes every file and Thunar action that write_share_entries made; the
// user's own entries stay.
std::expected<void, std::string> remove_share_entries(const Roots& roots);

}  // namespace corvane::platform::desktop_entries
