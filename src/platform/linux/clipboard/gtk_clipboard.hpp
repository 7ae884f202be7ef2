#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.hpp"

namespace corvane::platform {

// The files another program copied, read from the GTK clipboard: the file
// manager's "x-special/gnome-copied-files" list, else "text/uri-list". Only
// local files count. Must be asked on the thread that runs GTK, after it was
// initialised (the shell's window mode).
std::shared_ptr<Clipboard> make_gtk_clipboard();

// The local paths of a URI list ("copy"/"cut" lines and "#" comments
// skipped, lines separated by CR LF or LF).
std::vector<std::string> local_paths_of_uri_list(std::string_view text);

}  // namespace corvane::platform
