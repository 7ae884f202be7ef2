/*
 * Registers a pull-style source with libzip for every entry, so contents are read, hashed and
 * written only inside zip_close. As a source closes, it adds its name, size and hash to the
 * manifest in the Run that the sources share. The manifest goes in as the last source and turns
 * that record into JSON when it is opened, so it depends on the other sources having closed first.
 * A separate folder walk lists received files as sources for such an archive.
 */
#include "core/backup/archive_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "common/crypto/sha256.hpp"
#include "common/util/hex.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "corvane/version.hpp"

namespace corvane::backup {

namespace fs = std::filesystem;

namespace {

// Files are read in pieces of this size.
constexpr std::size_t kPieceBytes = 64 * 1024;

// What the sources of one archive share while libzip pulls their bytes.
struct Run {
  Manifest manifest;
  std::uint64_t done = 0;
  // Summed from sizes taken before reading starts, so a file that changes length meanwhile leaves
  // done and total apart at the end.
  std::uint64_t total = 0;
  const ByteProgress* progress = nullptr;
};

// One entry's bytes, hashed as libzip reads them. The manifest source
// (`manifest_of` set) renders the manifest when libzip reaches it, after
// every other entry has been read.
struct Source {
  // Set for ordinary entries; the manifest source sets manifest_of instead and leaves this and
  // entry_source null.
  Run* run = nullptr;
  const ArchiveSource* entry_source = nullptr;
  Run* manifest_of = nullptr;
  std::string text;  // the manifest once rendered
  int fd = -1;
  std::size_t at = 0;
  std::uint64_t size = 0;
  // Held from open to close of an entry, and null in the manifest source.
  std::unique_ptr<crypto::Sha256> digest;
  zip_error_t error;

  Source() { zip_error_init(&error); }
  ~Source() {
    if (fd >= 0) ::close(fd);
    zip_error_fini(&error);
  }

  // The -1 only signals failure; libzip then asks for the details through ZIP_SOURCE_ERROR, which
  // is answered from error.
  zip_int64_t fail(int zip_code, int sys = 0) {
    zip_error_set(&error, zip_code, sys);
    return -1;
  }

  zip_int64_t open() {
    at = 0;
    size = 0;
    if (manifest_of) {
      text = manifest_to_json(manifest_of->manifest);
      return 0;
    }
    digest = std::make_unique<crypto::Sha256>();
    if (entry_source->bytes) return 0;
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, so one put
    // there after the listing is not followed into the archive.
    fd = ::open(entry_source->file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(ZIP_ER_OPEN, errno);
    return 0;
  }

  zip_int64_t read(void* data, zip_uint64_t len) {
    // A short read is allowed, and only 0 means the end: a request for 200000 bytes returns at
    // most 65536 and libzip asks again.
    const std::size_t want = static_cast<std::size_t>(std::min<zip_uint64_t>(len, kPieceBytes));
    std::size_t n = 0;
    if (manifest_of || entry_source->bytes) {
      const std::string& from = manifest_of ? text : *entry_source->bytes;
      n = std::min(want, from.size() - at);
      std::memcpy(data, from.data() + at, n);
      at += n;
    } else {
      ssize_t got = 0;
      do {
        got = ::read(fd, data, want);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return fail(ZIP_ER_READ, errno);
      n = static_cast<std::size_t>(got);
    }
    // The manifest cannot list its own hash and is not part of total, so it skips the bookkeeping.
    if (!manifest_of) {
      digest->update(std::string_view(static_cast<const char*>(data), n));
      size += n;
      run->done += n;
      if (run->progress && *run->progress && n) (*run->progress)(run->done, run->total);
    }
    return static_cast<zip_int64_t>(n);
  }

  zip_int64_t close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (manifest_of || !digest) return 0;
    // Records the bytes actually read, not the size seen earlier, so the manifest matches the
    // archived contents even if the file changed in between.
    run->manifest.entries.push_back({entry_source->name, size, digest->finish_hex()});
    if (entry_source->name.starts_with(kFilesPrefix)) {
      ++run->manifest.stats.files;
      run->manifest.stats.file_bytes += size;
    }
    // A second close without an open then finds no digest and adds no duplicate record.
    digest.reset();
    return 0;
  }

  zip_int64_t stat(void* data, zip_uint64_t len) {
    if (len < sizeof(zip_stat_t)) return fail(ZIP_ER_INVAL);
    auto* st = static_cast<zip_stat_t*>(data);
    // No size is declared, so libzip learns the length by reading to the end.
    zip_stat_init(st);
    st->mtime = ::time(nullptr);
    st->valid |= ZIP_STAT_MTIME;
    return sizeof(zip_stat_t);
  }

  static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<Source*>(user);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        return self->open();
      case ZIP_SOURCE_READ:
        return self->read(data, len);
      case ZIP_SOURCE_CLOSE:
        return self->close();
      case ZIP_SOURCE_STAT:
        return self->stat(data, len);
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, len);
      case ZIP_SOURCE_FREE:
        delete self;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        return self->fail(ZIP_ER_OPNOTSUPP);
    }
  }
};

std::string zip_text(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

std::expected<void, std::string> add_source(zip_t* archive, std::unique_ptr<Source> source, const std::string& name,
                                            bool compress) {
  zip_source_t* zs = zip_source_function(archive, &Source::callback, source.get());
  if (!zs) return std::unexpected(zip_text(archive));
  source.release();  // owned by zs now, freed through ZIP_SOURCE_FREE
  zip_int64_t index = zip_file_add(archive, name.c_str(), zs, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    std::string text = zip_text(archive);
    // A failed add leaves zs with the caller; freeing it also deletes the Source.
    zip_source_free(zs);
    return std::unexpected(text);
  }
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                               0) != 0)
    return std::unexpected(zip_text(archive));
  return {};
}

}  // namespace

std::expected<WrittenArchive, std::string> write_archive(const fs::path& target, const ArchiveContent& content,
                                                         const ByteProgress& progress) {
  // Sources keep pointers to this object and to elements of content.sources, so both must stay put
  // until zip_close or zip_discard has run.
  Run run;
  run.progress = &progress;
  run.manifest.format_version = kBackupFormatVersion;
  run.manifest.app_version = kVersion;
  run.manifest.platform = std::string(kBackupPlatform);
  run.manifest.exported_at = std::max<std::int64_t>(0, util::now_millis());
  run.manifest.device = content.device;
  run.manifest.download_root = content.download_root;
  run.manifest.local_storage = content.local_storage;
  run.manifest.stats = content.stats;
  // Source::close counts these again from what is read; starting from a caller's count of 3 would
  // report 6 for three files.
  run.manifest.stats.files = 0;
  run.manifest.stats.file_bytes = 0;
  for (const ArchiveSource& s : content.sources) {
    std::error_code ec;
    run.total += s.bytes ? s.bytes->size() : fs::file_size(s.file, ec);
  }

  int code = 0;
  zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  auto fail = [&](std::string text) -> std::expected<WrittenArchive, std::string> {
    // Drops the pending archive and frees its sources, leaving the target as it was.
    zip_discard(archive);
    return std::unexpected(std::move(text));
  };
  for (const ArchiveSource& s : content.sources) {
    auto source = std::make_unique<Source>();
    source->run = &run;
    source->entry_source = &s;
    if (auto added = add_source(archive, std::move(source), s.name, s.compress); !added) return fail(added.error());
  }
  auto manifest = std::make_unique<Source>();
  manifest->manifest_of = &run;
  if (auto added = add_source(archive, std::move(manifest), std::string(kManifestEntry), true); !added)
    return fail(added.error());
  // libzip writes to a temporary file beside the target and renames it over
  // the target only once the whole archive is written.
  if (zip_close(archive) != 0) return fail(zip_text(archive));

  WrittenArchive out;
  // Taken only after zip_close, because the entries and file counts are filled in during it.
  out.manifest = std::move(run.manifest);
  std::error_code ec;
  auto size = fs::file_size(target, ec);
  out.bytes = ec ? 0 : size;
  return out;
}

void add_received_files(const fs::path& folder, std::vector<ArchiveSource>& out, Stats& stats) {
  std::error_code ec;
  auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::error_code sec;
    // Looks at the link itself, so a symbolic link is neither directory nor regular file here and
    // is skipped.
    auto status = e.symlink_status(sec);
    if (sec) continue;
    std::string name = util::path_text(e.path().filename());
    if (fs::is_directory(status)) {
      // Only a top-level folder is passed over: "docs/.corvane-import-x" would still be walked.
      if (it.depth() == 0 && name.starts_with(kImportStagingPrefix)) it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    std::string rel = util::path_text(fs::relative(e.path(), folder, sec));
    if (sec || rel.empty()) continue;
    ++stats.files;
    stats.file_bytes += e.file_size(sec);
    out.push_back({std::string(kFilesPrefix) + rel, e.path(), std::nullopt, false});
  }
}

}  // namespace corvane::backup
