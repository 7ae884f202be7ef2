#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.hpp"

namespace corvane::platform {

// The files another program copied, read from the GTK clipboard: the file
// manager's "x-special/gnome-copied-files" list, else "text/uri-list"; only
// local files count. Must be asked on the thread that runs GTK, after GTK was
// initialised (the shell's window mode). In a build without GTK: the empty
// stand-in.
std::shared_ptr<Clipboard> make_desktop_clipboard();

// The local paths of a URI list: "file:" URIs without a host (or with
// "localhost"), percent-decoded; "copy"/"cut" lines, "#" comments and other
// URIs skipped; lines end with LF or CR LF.
std::vector<std::string> local_paths_of_uri_list(std::string_view text);

}  // namespace corvane::platform
