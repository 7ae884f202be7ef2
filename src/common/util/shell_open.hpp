#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::util {

// Runs when the desktop's program reported a failure; on the opener's thread.
using OpenFailed = std::function<void()>;

// Opens a file, folder or URL with its default program (xdg-open, else
// `gio open`). Returns at once; when the opener fails, one line goes to
// standard error and `failed` runs once the opener has ended.
void open_with_shell(std::string_view path, OpenFailed failed = {});

// Shows a file selected in its folder in the file manager (the FileManager1
// ShowItems call, else its parent folder is opened); an existing folder is
// opened itself. Returns at once; `failed` runs when nothing could show it.
void reveal_in_explorer(std::string_view path, OpenFailed failed = {});

// "file://" and the absolute path, percent-encoded byte by byte except for
// unreserved characters and "/".
std::string file_uri(const std::filesystem::path& absolute_path);

namespace detail {
// The same work on the calling thread, waiting for the programs it starts;
// the public forms run these on a short-lived thread of their own because an
// opener may only return when the program it started exits.
// Each answers whether the desktop's program succeeded.
bool open_with_shell_now(const std::string& path);
bool reveal_in_explorer_now(const std::string& path);
}  // namespace detail

}  // namespace corvane::util
