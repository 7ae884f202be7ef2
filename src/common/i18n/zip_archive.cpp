/*
 * Opens zip containers through libzip and inflates single entries into strings. Both open
 * functions hand their handle to checked, which wraps it in a ZipArchive before counting entries,
 * so from then on the object alone owns it. read goes through locate to turn a name into an index.
 * The handle is released with zip_discard, which writes nothing back.
 */
#include "common/i18n/zip_archive.hpp"

#include <zip.h>

#include <system_error>
#include <utility>

#include "common/i18n/reader_limits.hpp"

namespace corvane::i18n {
namespace {

// The text belongs to err, so it is copied into a std::string before zip_error_fini releases it.
std::string zip_code_text(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (archive_) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (archive_) zip_discard(archive_);
}

I18nResult<ZipArchive> ZipArchive::checked(::zip* archive) {
  // Wrapping comes first so that the failure return below discards the handle through the
  // destructor.
  ZipArchive out(archive);
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  if (entries < 0 || static_cast<std::uint64_t>(entries) > limits::kMaxZipEntries)
    return failure("the archive holds more than " + std::to_string(limits::kMaxZipEntries) + " entries");
  return out;
}

I18nResult<ZipArchive> ZipArchive::open_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // When the size cannot be had, the check is skipped and zip_open is left to report what is wrong
  // with the path.
  if (!ec && size > limits::kMaxWorkbookFileBytes)
    return failure("the file is larger than the " + mib(limits::kMaxWorkbookFileBytes) + " limit");
  int code = 0;
  ::zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) return failure(zip_code_text(code));
  return checked(archive);
}

I18nResult<ZipArchive> ZipArchive::open_bytes(std::span<const unsigned char> bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer, which stays the caller's.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!source) {
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return failure(std::move(text));
  }
  ::zip* archive = zip_open_from_source(source, ZIP_RDONLY, &err);
  if (!archive) {
    // libzip takes over the source only when the open succeeds, so on failure it must be freed
    // here.
    zip_source_free(source);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return failure(std::move(text));
  }
  zip_error_fini(&err);
  return checked(archive);
}

std::int64_t ZipArchive::locate(std::string_view name) const {
  const std::string n(name);
  zip_int64_t index = zip_name_locate(archive_, n.c_str(), 0);
  // Some writers differ from their own relationship targets in letter case.
  if (index < 0) index = zip_name_locate(archive_, n.c_str(), ZIP_FL_NOCASE);
  return index;
}

bool ZipArchive::contains(std::string_view name) const { return locate(name) >= 0; }

I18nResult<std::string> ZipArchive::read(std::string_view name, std::uint64_t limit) const {
  const std::int64_t index = locate(name);
  if (index < 0) return failure(std::string(name) + " is missing from the archive");
  zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (!file) return failure(std::string(name) + ": " + zip_strerror(archive_));
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      // The message is copied before zip_fclose, because it belongs to the open file.
      std::string text = std::string(name) + ": " + zip_file_strerror(file);
      zip_fclose(file);
      return failure(std::move(text));
    }
    if (n == 0) break;
    // Tested before the append, so out never grows past limit, while an entry of exactly limit
    // bytes passes. With a limit of 100000, a first full block of 65536 fits and a second would
    // make 131072, which is refused.
    if (out.size() + static_cast<std::uint64_t>(n) > limit) {
      zip_fclose(file);
      return failure(std::string(name) + " inflates to more than the " + mib(limit) + " limit");
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  zip_fclose(file);
  return out;
}

}  // namespace corvane::i18n
