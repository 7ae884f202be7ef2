#pragma once

#include <string>
#include <string_view>

// Character filters, each tied to one kind of name. A replaced character
// becomes exactly one "_" whatever its length in bytes; none of them trims.
// Malformed UTF-8 reads as U+FFFD, so every result is valid UTF-8.
namespace corvane::util {

// " * / : < > ? \ | — the characters Windows refuses in file names; peers may
// run Windows, so names stay portable.
bool is_reserved_file_char(char32_t cp);
// U+0000..U+001F and U+007F..U+009F.
bool is_control_char(char32_t cp);

// Tab and visible ASCII only: what a header value may carry as it is.
bool is_header_safe(std::string_view text);

std::string replace_reserved_file_chars(std::string_view text);
// Reserved and control characters; names of files dropped onto the window.
std::string sanitize_dropped_file_name(std::string_view text);
// Same set; names of files fetched from a peer's shared folders.
std::string sanitize_remote_file_name(std::string_view text);
// " / \ ; sub-key names of the file-manager menu entries.
std::string sanitize_registry_key_name(std::string_view text);
// Keeps ASCII letters, digits, "-", "." and "_".
std::string sanitize_token(std::string_view text);
// Keeps ASCII letters, digits, " ", "(", ")", "-", "." and "_".
std::string sanitize_download_label(std::string_view text);
// Keeps ASCII letters, digits and "-".
std::string sanitize_upload_id(std::string_view text);
// Keeps ASCII letters and digits and drops everything else.
std::string ascii_alnum_only(std::string_view text);

}  // namespace corvane::util
