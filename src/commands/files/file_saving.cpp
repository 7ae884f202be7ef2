/*
 * Writes user content to disk: copies of existing files, given texts and pasted images.
 * save_file_as writes to the exact path asked for and replaces what is there. The other savers
 * claim a new file through util::create_unique_file, directly or by way of write_new_file, in the
 * receive folder or a sub-folder of the data folder. Each checks its input before it makes a
 * folder, and answers with the path written or a translated error text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "commands/files/file_commands.hpp"
#include "commands/files/file_io.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "core/state/app_state.hpp"
#include "records/base64.hpp"

namespace corvane {

namespace fs = std::filesystem;
using files_detail::exists_at;
using files_detail::make_folder;

namespace {

constexpr std::string_view kDownloadedFileName = "downloaded-file";
constexpr std::string_view kSameFileError = "source and target are the same file";
constexpr std::string_view kImageHeaderPrefix = "data:image/";

std::unexpected<std::string> refuse(std::string_view key) { return std::unexpected(i18n::translate(key)); }
// The cause in err fills a parameter of the translation, so it reaches the user inside the
// translated sentence.
std::unexpected<std::string> refuse(std::string_view key, std::string_view err) {
  return std::unexpected(i18n::translate_with_params(key, {{"err", err}}));
}

// Replaces `target` by a copy of `source` through a temporary file in the
// target's folder, so the target is the old file or the whole copy, and a
// link at the target is replaced rather than written through.
std::error_code replace_with_copy(const fs::path& source, const fs::path& target) {
  fs::path folder = target.parent_path();
  // A bare name such as a.txt has no parent, so the temporary file goes into the working
  // directory. It must share the target's folder because rename cannot cross file systems.
  if (folder.empty()) folder = ".";
  // mkostemp overwrites the six X's in place, so the pattern is a mutable string and temp is taken
  // from it only afterwards.
  std::string pattern = (folder / ".corvane-save-XXXXXX").string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  const fs::path temp(pattern);
  util::UniqueFd out(fd);
  // Deletes the temporary file and passes the error through; out closes the descriptor unless it
  // was already released.
  auto fail = [&](std::error_code ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return ec;
  };
  if (auto ec = files_detail::copy_into(source, out.get())) return fail(ec);
  struct stat st {};
  // mkostemp creates the file with mode 0600, so the source's permission bits are carried over;
  // the mask drops the set-user-ID, set-group-ID and sticky bits. If this fails, the save goes on
  // with 0600.
  if (::stat(source.c_str(), &st) == 0) ::fchmod(out.get(), st.st_mode & 0777);
  // The data must reach the disk before the rename; otherwise a crash could leave the target's
  // name on an incomplete file.
  if (::fsync(out.get()) != 0) return fail({errno, std::generic_category()});
  if (::close(out.release()) != 0) return fail({errno, std::generic_category()});
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail({errno, std::generic_category()});
  return {};
}

std::string ts_text() { return std::to_string(util::now_millis()); }

// Saves a text the user gave into `folder` under the translated name.
FileResult save_text_file(const fs::path& folder, const std::string& text, std::string_view empty_key,
                          std::string_view folder_key, std::string_view name_key, std::string_view save_key) {
  // Conversion and trimming serve only this test: the text is written as given, outer white space
  // included.
  if (util::trim_white_space(util::lossy_utf8(text)).empty()) return refuse(empty_key);
  if (auto ec = make_folder(folder)) return refuse(folder_key, ec.message());
  const std::string ts = ts_text();
  const std::string name = i18n::translate_with_params(name_key, {{"ts", ts}});
  auto written = files_detail::write_new_file(folder, name, text);
  if (!written) return refuse(save_key, written.error());
  return util::path_text(*written);
}

}  // namespace

// Gives b for /a/b/, and nothing for /, an empty path or a path ending in "..", so each caller
// supplies its own fallback name.
std::optional<std::string> last_component(const std::string& path) {
  std::string_view p(path);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return std::string(name);
}

FileResult save_file_as(const std::string& source, const std::string& target) {
  const fs::path from(source), to(target);
  if (!exists_at(from)) return refuse("backend.commands.fileGone");
  // equivalent compares the files, not the spelling, so two paths that reach one file through a
  // link are caught. If it fails it gives false, and the save goes on.
  std::error_code ec;
  // Copying a file over itself would empty it.
  if (exists_at(to) && fs::equivalent(from, to, ec)) return refuse("backend.commands.saveFileFailed", kSameFileError);
  if (to.has_parent_path()) {
    if (auto made = make_folder(to.parent_path())) return refuse("backend.commands.createDirFailed", made.message());
  }
  if (auto copied = replace_with_copy(from, to)) return refuse("backend.commands.saveFileFailed", copied.message());
  return target;
}

FileResult download_file(AppState& state, const std::string& path) {
  const fs::path source(path);
  if (!exists_at(source)) return refuse("backend.commands.fileGone");
  const fs::path folder = state.settings.receive_dir();
  if (auto ec = make_folder(folder)) return refuse("backend.commands.createReceiveDirFailed", ec.message());
  const std::string name = last_component(path).value_or(std::string(kDownloadedFileName));
  // Claimed exclusively, so a file arriving at the same moment never shares it.
  auto created = util::create_unique_file(folder, name, files_detail::translator());
  if (!created) return refuse("backend.commands.saveFileFailed", created.error());
  std::error_code copied = files_detail::copy_into(source, created->fd.get());
  // Closed here only after a full copy, so that a late write error still counts as a failed save;
  // otherwise the owner in created closes it.
  if (!copied && ::close(created->fd.release()) != 0) copied = {errno, std::generic_category()};
  if (copied) {
    std::error_code ignored;
    fs::remove(created->path, ignored);
    return refuse("backend.commands.saveFileFailed", copied.message());
  }
  return util::path_text(created->path);
}

FileResult save_text_note(AppState& state, const std::string& text) {
  return save_text_file(state.settings.receive_dir(), text, "backend.commands.noteEmpty",
                        "backend.commands.createReceiveDirFailed", "backend.commands.noteFile",
                        "backend.commands.saveNoteFailed");
}

FileResult save_rich_html_file(AppState& state, const std::string& html) {
  return save_text_file(state.data_dir / "rich", html, "backend.commands.richTextEmpty",
                        "backend.commands.createRichDirFailed", "backend.commands.richTextFile",
                        "backend.commands.saveRichFailed");
}

// For example, data:image/svg+xml;base64 has the subtype svg+xml and gives svg. The result becomes
// part of a file name, so it is always one of a fixed set; an unknown subtype or another header
// gives png.
std::string image_extension(std::string_view header) {
  if (header.size() < kImageHeaderPrefix.size() || !header.starts_with(kImageHeaderPrefix)) return "png";
  std::string_view subtype = header.substr(kImageHeaderPrefix.size());
  subtype = subtype.substr(0, subtype.find(';'));
  std::string lower(subtype);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
  static constexpr std::string_view kSame[] = {"png", "jpg", "gif", "bmp", "svg", "ico", "webp", "heic", "heif"};
  for (std::string_view s : kSame)
    if (lower == s) return lower;
  if (lower == "jpeg") return "jpg";
  if (lower == "x-icon") return "ico";
  if (lower == "svg+xml") return "svg";
  return "png";
}

FileResult save_clipboard_image(AppState& state, const std::string& data_url) {
  // Base64 text holds no comma, so the first one ends the header.
  const std::size_t comma = data_url.find(',');
  if (comma == std::string::npos) return refuse("backend.commands.imageFormatInvalid");
  const std::string_view header = std::string_view(data_url).substr(0, comma);
  const std::string_view payload = std::string_view(data_url).substr(comma + 1);
  const std::string extension = image_extension(header);
  auto bytes = base64_decode(payload);
  if (!bytes) return refuse("backend.commands.imageDecodeFailed", bytes.error().message());
  if (bytes->empty()) return refuse("backend.commands.imageEmpty");
  const fs::path folder = state.data_dir / "paste";
  if (auto ec = make_folder(folder)) return refuse("backend.commands.createImageDirFailed", ec.message());
  // At millisecond 1700000000000 a PNG asks for the name paste-1700000000000.png; write_new_file
  // finds a free form if that is taken.
  auto written = files_detail::write_new_file(folder, "paste-" + ts_text() + "." + extension, *bytes);
  if (!written) return refuse("backend.commands.saveImageFailed", written.error());
  return util::path_text(*written);
}

}  // namespace corvane
