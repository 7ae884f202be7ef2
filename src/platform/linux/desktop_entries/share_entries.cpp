/*
 * Builds the text of each file manager's menu entry and keeps the files under the two Roots in
 * step with a ShareMenu. menu_entries turns the menu into labelled entries, share_entry_files
 * renders them in memory, and write_share_entries stores them, removes the leftovers that
 * our_files finds and then edits Thunar's uca.xml. remove_share_entries uses the same search and
 * the same uca.xml step with an empty action list. Labels and device ids are filtered by
 * menu_label and usable_peer_id before they enter a format, because labels serve as file names and
 * ids stand unquoted in commands.
 */
#include "platform/linux/desktop_entries/share_entries.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "common/util/atomic_file.hpp"
#include "common/util/text.hpp"
#include "platform/linux/desktop_entries/exec_quote.hpp"
#include "platform/linux/desktop_entries/thunar_actions.hpp"

namespace corvane::platform::desktop_entries {

namespace fs = std::filesystem;

namespace {

// Nautilus shows a folder of scripts as a submenu of that name.
constexpr std::string_view kNautilusFolder = "CorVane";
// The line that marks a script in that folder as one of ours.
constexpr std::string_view kScriptMarker = "# corvane-share-entry";
constexpr std::string_view kNemoPrefix = "corvane-share";
constexpr std::string_view kNemoSuffix = ".nemo_action";
constexpr std::string_view kDolphinFile = "corvane-share.desktop";
constexpr std::string_view kOpenWithFile = "com.merivosca.corvane.share.desktop";
// Every file and every folder: what a file manager's menu lists for them.
constexpr std::string_view kAllFiles = "application/octet-stream;inode/directory;";
// A script bigger than this is not ours; it is not read.
constexpr std::uintmax_t kMaxScriptBytes = 64 * 1024;

fs::path nautilus_dir(const Roots& r) { return r.data_home / "nautilus" / "scripts" / std::string(kNautilusFolder); }
fs::path nemo_dir(const Roots& r) { return r.data_home / "nemo" / "actions"; }
fs::path dolphin_dir(const Roots& r) { return r.data_home / "kio" / "servicemenus"; }
fs::path applications_dir(const Roots& r) { return r.data_home / "applications"; }
fs::path uca_path(const Roots& r) { return r.config_home / "Thunar" / "uca.xml"; }

// Gives none for a symbolic link, since symlink_status does not follow it, and for a file over the
// limit, whose size is checked before anything is read.
std::optional<std::string> read_small(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) || fs::file_size(path, ec) > limit || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return std::nullopt;
  return text.str();
}

bool is_our_script(const fs::path& path) {
  auto text = read_small(path, kMaxScriptBytes);
  return text && text->find(std::string(kScriptMarker) + "\n") != std::string::npos;
}

// The device code of the front end: the id without "-", upper-cased, its
// first 8 characters as two groups of four.
std::string device_code(std::string_view id) {
  std::string code;
  for (char c : id) {
    if (c == '-') continue;
    code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (code.size() == 8) break;
  }
  // An id with fewer than 8 characters besides "-" is filled up with zeros: "ab12-cd" becomes
  // "AB12CD00" and is shown as "AB12-CD00".
  code.resize(8, '0');
  return code.substr(0, 4) + "-" + code.substr(4);
}

struct Entry {
  std::string label;                // under the submenu
  std::string flat_label;           // where there is no submenu
  std::optional<std::string> peer;  // none: ask for a device
  std::string file_key;             // for Nemo file names and Thunar ids
};

// Puts the any-device entry first, which share_entry_files relies on when it takes
// entries.front(). Labels are unique in the result because they become file names in the Nautilus
// folder.
std::vector<Entry> menu_entries(const ShareMenu& menu) {
  const std::string app = menu_label(menu.app_name).empty() ? "CorVane" : menu_label(menu.app_name);
  std::vector<Entry> out;
  std::set<std::string> used;
  auto add = [&](std::string label, std::optional<std::string> peer, std::string key) {
    // Nothing is added for a label already in use; a device is then tried again with its code.
    // With the app "CorVane" the label "Anna" gets the flat label "CorVane - Anna".
    if (!used.insert(label).second) return false;
    out.push_back({label, app + " - " + label, std::move(peer), std::move(key)});
    return true;
  };
  std::string any = menu_label(menu.any_device_label);
  add(any.empty() ? app : any, std::nullopt, "");
  for (const auto& t : menu.targets) {
    if (!usable_peer_id(t.peer_id)) continue;
    const std::string code = device_code(t.peer_id);
    std::string name = menu_label(t.name);
    // Two devices of one name are told apart by their codes.
    if (!name.empty() && add(name, t.peer_id, "-" + t.peer_id)) continue;
    // Reached by a nameless device, shown by its code alone, and by a second "Anna", shown as
    // "Anna (AB12-CD34)".
    add(name.empty() ? code : name + " (" + code + ")", t.peer_id, "-" + t.peer_id);
  }
  return out;
}

// The id needs no quotes because usable_peer_id lets only letters, digits and "-" through.
std::string share_args(const Entry& e) { return e.peer ? "--share-peer " + *e.peer : "--share"; }

std::string nautilus_script(const std::string& program, const Entry& e) {
  std::string s = "#!/bin/sh\n";
  s += kScriptMarker;
  s += "\n# Nautilus lists the chosen local files one per line; other callers give them as arguments.\n";
  s += "if [ -n \"${NAUTILUS_SCRIPT_SELECTED_FILE_PATHS-}\" ]; then\n";
  // Splits the variable at newlines only, so paths with spaces stay whole, and set -f keeps the
  // shell from expanding * or ? in them. The line break inside the IFS quotes is a real one.
  s += "  set -f\n  IFS='\n'\n  set -- $NAUTILUS_SCRIPT_SELECTED_FILE_PATHS\nfi\n";
  s += "exec " + program + " " + share_args(e) + " \"$@\"\n";
  return s;
}

std::string nemo_action(const std::string& program, const Entry& e) {
  std::string s = "[Nemo Action]\nActive=true\nName=" + key_file_value(e.flat_label) + "\n";
  // program is in single quotes for the command parser; key_file_value then doubles its
  // backslashes for the key file, so '\'' is written as '\\''.
  s += "Exec=" + key_file_value(program + " " + share_args(e) + " %F") + "\n";
  s += "Icon-Name=document-send\nSelection=notnone\nExtensions=any;\n";
  return s;
}

std::string dolphin_menu(const std::string& program, const std::string& app, const std::vector<Entry>& entries) {
  std::string s = "[Desktop Entry]\nType=Service\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\nMimeType=";
  s += kAllFiles;
  s += "\nX-KDE-Submenu=" + key_file_value(app) + "\nActions=";
  // These names must match the [Desktop Action shareN] groups below, so both loops count over the
  // same entries: two entries give "share0;share1;".
  for (std::size_t i = 0; i < entries.size(); ++i) s += "share" + std::to_string(i) + ";";
  s += "\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    s += "\n[Desktop Action share" + std::to_string(i) + "]\nName=" + key_file_value(entries[i].label) + "\n";
    // program comes from desktop_exec_argument, which has already doubled the backslashes for the
    // key file; key_file_value would double them again.
    s += "Icon=document-send\nExec=" + program + " " + share_args(entries[i]) + " %F\n";
  }
  return s;
}

std::string open_with_entry(const std::string& program, const std::string& app, const Entry& any) {
  std::string s = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + key_file_value(app) + "\n";
  s += "Comment=" + key_file_value(any.label) + "\n";
  // NoDisplay keeps the entry out of application menus, while its MimeType list still offers it
  // for files.
  s += "Exec=" + program + " --share %F\nIcon=document-send\nTerminal=false\nNoDisplay=true\nMimeType=";
  s += kAllFiles;
  s += "\n";
  return s;
}

// A file the user may have made keeps its mode.
std::expected<void, std::string> write_text(const fs::path& path, const std::string& text) {
  if (auto old = read_small(path, kMaxUcaBytes); old && *old == text) return {};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + util::path_text(path.parent_path()) + ": " + ec.message());
  if (auto w = util::write_file_atomic(path, text); !w)
    return std::unexpected("cannot write " + util::path_text(path) + ": " + w.error());
  return {};
}

std::expected<void, std::string> write_entry(const EntryFile& f) {
  if (auto w = write_text(f.path, f.text); !w) return w;
  std::error_code ec;
  // Runs even when write_text found the text unchanged, so a lost executable bit comes back.
  fs::permissions(f.path, f.executable ? fs::perms(0755) : fs::perms(0644), ec);
  if (ec) return std::unexpected("cannot set the mode of " + util::path_text(f.path) + ": " + ec.message());
  return {};
}

// Our files on disk: the Nautilus scripts that carry the marker, the Nemo
// actions of our prefix, the service menu and the desktop entry.
std::vector<fs::path> our_files(const Roots& r) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(nautilus_dir(r), ec)) {
    if (is_our_script(e.path())) out.push_back(e.path());
  }
  for (const auto& e : fs::directory_iterator(nemo_dir(r), ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(kNemoPrefix) && name.ends_with(kNemoSuffix)) out.push_back(e.path());
  }
  for (const fs::path& p :
       {dolphin_dir(r) / std::string(kDolphinFile), applications_dir(r) / std::string(kOpenWithFile)}) {
    if (fs::exists(fs::symlink_status(p, ec))) out.push_back(p);
  }
  return out;
}

std::expected<void, std::string> put_thunar_actions(const Roots& r, const std::vector<ThunarAction>& actions) {
  const fs::path path = uca_path(r);
  std::error_code ec;
  std::optional<std::string> current;
  if (fs::exists(fs::symlink_status(path, ec))) {
    // A link or an oversized file gives none here and ends in an error, so edit_uca_xml does not
    // take it for a missing file and start a new one.
    current = read_small(path, kMaxUcaBytes);
    if (!current) return std::unexpected(util::path_text(path) + " is not a file that can be edited safely");
  }
  auto edited = edit_uca_xml(current, actions);
  if (!edited) return std::unexpected(util::path_text(path) + ": " + edited.error());
  if (!*edited) return {};
  if (actions.empty() && uca_xml_empty(**edited)) {
    fs::remove(path, ec);
    if (ec) return std::unexpected("cannot remove " + util::path_text(path) + ": " + ec.message());
    return {};
  }
  return write_text(path, **edited);
}

}  // namespace

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::expected<Roots, std::string> roots_from_environment() {
  Roots roots;
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const bool data_set = data && *data == '/', config_set = config && *config == '/';
  // The home folder is looked up only when a variable is missing or relative; with both set, a
  // process without a home folder still gets its roots.
  if (!data_set || !config_set) {
    auto home = home_folder();
    if (!home) return std::unexpected("cannot find the home folder for the file manager entries");
    roots.data_home = *home / ".local" / "share";
    roots.config_home = *home / ".config";
  }
  if (data_set) roots.data_home = data;
  if (config_set) roots.config_home = config;
  return roots;
}

// Each dropped character counts as a space, and a run of them becomes one: "Anna's / PC" gives
// "Anna s PC". A space is written only when another character follows, so trailing ones vanish.
std::string menu_label(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : util::lossy_utf8(text)) {
    const auto u = static_cast<unsigned char>(c);
    const bool drop = u < 0x20 || u == 0x7f || std::string_view("/\\%\"`$;'").find(c) != std::string_view::npos;
    if (drop || c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  if (out.size() > kMaxLabelBytes) {
    // Steps back over UTF-8 continuation bytes so that no character is cut in half: 63 ASCII
    // letters and a two-byte "é" make 65 bytes, and the cut moves from 64 to 63.
    std::size_t cut = kMaxLabelBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

bool usable_peer_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxPeerIdBytes) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::vector<EntryFile>, std::string> share_entry_files(const Roots& roots, const ShareMenu& menu) {
  // One program string serves every format: single quotes read the same in
  // sh and GLib's parser, and the Desktop Entry quoting is its own.
  const std::string path = util::path_text(menu.program);
  // The Exec quoting could write % as %%, but the single-quoted form used for Nemo and Thunar
  // leaves it bare, where it would read as a field code like %F.
  if (path.find('%') != std::string::npos) return std::unexpected("the program path cannot go into a menu entry");
  auto sh = single_quoted(path);
  auto exec = desktop_exec_argument(path);
  if (!sh || !exec) return std::unexpected("the program path cannot go into a menu entry");
  const std::string app = menu_label(menu.app_name).empty() ? "CorVane" : menu_label(menu.app_name);
  const auto entries = menu_entries(menu);

  std::vector<EntryFile> files;
  for (const auto& e : entries) files.push_back({nautilus_dir(roots) / e.label, nautilus_script(*sh, e), true});
  for (const auto& e : entries) {
    files.push_back({nemo_dir(roots) / (std::string(kNemoPrefix) + e.file_key + std::string(kNemoSuffix)),
                     nemo_action(*sh, e), false});
  }
  // Marked executable as well: KDE asks for that bit on service menus in the user's data folder.
  files.push_back({dolphin_dir(roots) / std::string(kDolphinFile), dolphin_menu(*exec, app, entries), true});
  files.push_back(
      {applications_dir(roots) / std::string(kOpenWithFile), open_with_entry(*exec, app, entries.front()), false});
  return files;
}

std::expected<void, std::string> write_share_entries(const Roots& roots, const ShareMenu& menu) {
  // Rendering comes before any write, so a program path that cannot be quoted changes nothing on
  // disk.
  auto files = share_entry_files(roots, menu);
  if (!files) return std::unexpected(files.error());
  std::set<fs::path> wanted;
  for (const auto& f : *files) {
    if (auto w = write_entry(f); !w) return w;
    wanted.insert(f.path);
  }
  std::error_code ec;
  // Leftovers go only after all new files are written, so an early error keeps the old entries.
  // The lookup works because our_files builds its paths from the same folder functions as
  // share_entry_files.
  for (const auto& p : our_files(roots)) {
    if (!wanted.contains(p)) fs::remove(p, ec);
  }
  std::vector<ThunarAction> actions;
  const std::string path = util::path_text(menu.program);
  for (const auto& e : menu_entries(menu)) {
    // single_quoted holds a value here, since share_entry_files has already returned an error for
    // a path it refuses.
    actions.push_back(
        {std::string(kThunarIdPrefix) + e.file_key, e.flat_label, *single_quoted(path) + " " + share_args(e) + " %F"});
  }
  return put_thunar_actions(roots, actions);
}

std::expected<void, std::string> remove_share_entries(const Roots& roots) {
  std::error_code ec;
  std::string failed;
  for (const auto& p : our_files(roots)) {
    // remove gives false without an error for a file that is already gone, which is no failure.
    // The loop goes on after a real one, and the last message is the one reported.
    if (!fs::remove(p, ec) && ec) failed = "cannot remove " + util::path_text(p) + ": " + ec.message();
  }
  // The submenu folder goes with its last script.
  fs::remove(nautilus_dir(roots), ec);
  auto thunar = put_thunar_actions(roots, {});
  if (!failed.empty()) return std::unexpected(failed);
  return thunar;
}

}  // namespace corvane::platform::desktop_entries
