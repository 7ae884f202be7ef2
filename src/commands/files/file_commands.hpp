#pragma once

// The front end's commands for files on this device: saving received files
// elsewhere, saving texts and pasted images as files, the per-device folders
// of the receive folder, previews, sizes, and opening files, images and web
// links with the desktop's programs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "records/desktop.hpp"

namespace corvane {

class CommandTable;
struct AppState;

// Text answers or a text for the front end.
using FileResult = std::expected<std::string, std::string>;

// What the commands hand to the desktop. Each call returns at once; what the
// started program does is not reported. Empty members take the system's way
// (xdg-open and the file manager).
struct FileCommandDeps {
  std::shared_ptr<platform::Clipboard> clipboard;
  std::function<void(const std::string& path)> open_path;
  std::function<void(const std::string& path)> reveal;
  // The system's open and reveal with a report of the program's failure;
  // with_system_defaults sets them where it fills open_path and reveal, and
  // the commands then use these.
  std::function<void(const std::string& path, std::function<void()> failed)> open_path_checked;
  std::function<void(const std::string& path, std::function<void()> failed)> reveal_checked;
  std::function<void(const std::string& url)> open_url;
  // Where open_images keeps its preview folder; empty: $XDG_RUNTIME_DIR, else
  // the temporary folder.
  std::optional<std::filesystem::path> preview_root;
};

// The fallbacks filled in, so callers can call each member.
FileCommandDeps with_system_defaults(FileCommandDeps deps);

// Registers every file command of this area with its keys and mode.
void register_file_commands(CommandTable& table, FileCommandDeps deps = {});

// --- bodies -------------------------------------------------------------------

// The last component of a path given as text, trailing separators ignored;
// none for a root, an empty text or "..".
std::optional<std::string> last_component(const std::string& path);

FileResult save_file_as(const std::string& source, const std::string& target);
FileResult download_file(AppState& state, const std::string& path);
FileResult save_text_note(AppState& state, const std::string& text);
FileResult save_rich_html_file(AppState& state, const std::string& html);
FileResult save_clipboard_image(AppState& state, const std::string& data_url);
// The file extension save_clipboard_image gives a data URL's header.
std::string image_extension(std::string_view header);

std::optional<std::string> read_text_preview(const std::string& path, std::uint32_t max_bytes);
std::optional<std::uint64_t> file_size(const std::string& path);
bool file_exists(const std::string& path);
std::vector<InspectedFile> inspect_paths(const std::vector<std::string>& paths);

std::optional<std::string> peer_folder_info(AppState& state, const std::string& peer_id);
FileResult ensure_peer_folder(AppState& state, const std::string& peer_id, const std::string& name);
// Null answer on success, also when the device has no folder.
std::expected<void, std::string> delete_peer_folder(AppState& state, const std::string& peer_id);

// The URL as it is handed to the browser, or the translated refusal.
FileResult normalized_web_url(const std::string& url);
std::expected<void, std::string> open_url(const FileCommandDeps& deps, const std::string& url);
void open_images(const FileCommandDeps& deps, const std::vector<std::string>& paths, const std::string& start);

// The folder that holds open_images' per-call sub-folders, made private to
// this user; none when such a folder cannot be had.
std::optional<std::filesystem::path> image_preview_folder(const FileCommandDeps& deps);

}  // namespace corvane
