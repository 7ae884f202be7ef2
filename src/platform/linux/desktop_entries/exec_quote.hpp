#pragma once

// Quoting for the command lines of desktop entries and file-manager actions:
// a program path or a device id must reach the new process as one argument,
// however it is spelled, and never pass through a shell as code.

#include <expected>
#include <string>
#include <string_view>

namespace corvane::platform::desktop_entries {

// One argument of an Exec line, quoted and escaped so that the desktop
// reads back exactly `arg`; error when it cannot be written there (a line break).
std::expected<std::string, std::string> desktop_exec_argument(std::string_view arg);

// `arg` in single quotes for sh and GLib's argument parser alike (a ' inside
// becomes '\''); error for a line break or NUL, which no menu line can carry.
std::expected<std::string, std::string> single_quoted(std::string_view arg);

// A string value of a key file (desktop entries, Nemo actions): backslashes
// doubled, so the reader's escapes give back `value`.
std::string key_file_value(std::string_view value);

}  // namespace corvane::platform::desktop_entries
