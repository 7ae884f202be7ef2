/*
 * Reads a zip backup through libzip in two stages. open takes in only the manifest, which is
 * enough for preview_of; read_entries later streams the contents, once check_entries has matched
 * the archive's names against the manifest. That check fills `indexes_`, which runs parallel to
 * the manifest's entries, and the total that progress is measured against. The reader owns the zip
 * handle from open until its destructor, and failures come back as translated text.
 */
#include "core/backup/archive_reader.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <set>
#include <unordered_map>

#include "common/crypto/sha256.hpp"
#include "common/i18n/translations.hpp"
#include "common/util/hex.hpp"
#include "core/backup/archive_writer.hpp"

namespace corvane::backup {

namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;
// Longer names are not ours and only cost memory.
constexpr std::size_t kMaxNameBytes = 4096;

std::unexpected<std::string> fail(std::string_view key) { return std::unexpected(i18n::translate(key)); }

// For entries made on Unix, the upper 16 bits of the external attributes hold the file mode, whose
// type bits tell a symbolic link from a regular file.
bool is_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Closes the entry on each early return. It must go out of scope before the archive handle is
// discarded.
struct ZipFile {
  zip_file_t* file = nullptr;
  ~ZipFile() {
    if (file) zip_fclose(file);
  }
};

}  // namespace

bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  if (name.front() == '/') return false;
  // "C:x" is absolute somewhere.
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t start = 0;
  // The `<=` lets a trailing slash produce one more, empty segment: for "a/" the second round
  // starts at 2, the size, and refuses the name. Directory entries are therefore refused too.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

std::expected<ArchiveReader, std::string> ArchiveReader::open(const std::filesystem::path& path,
                                                              const ArchiveLimits& limits) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) return fail("backend.backup.badArchive");
  // From here the reader owns the handle, so a manifest that fails to read still gets the archive
  // closed.
  ArchiveReader reader(archive, limits);
  if (auto read = reader.read_manifest_entry(); !read) return std::unexpected(read.error());
  return reader;
}

ArchiveReader::~ArchiveReader() {
  // Discarding closes the archive without writing anything back to it.
  if (archive_) zip_discard(archive_);
}

ArchiveReader::ArchiveReader(ArchiveReader&& other) noexcept
    : archive_(other.archive_),
      limits_(other.limits_),
      manifest_(std::move(other.manifest_)),
      indexes_(std::move(other.indexes_)),
      encrypted_(other.encrypted_),
      checked_(other.checked_),
      total_(other.total_) {
  // Both destructors run after a move; without this the same handle would be discarded twice.
  other.archive_ = nullptr;
}

// Scans the directory once for the manifest's index and for protected entries, then reads the
// manifest under its size cap. `encrypted_` is thus known before a password is asked for.
std::expected<void, std::string> ArchiveReader::read_manifest_entry() {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  if (count < 0) return fail("backend.backup.badArchive");
  std::optional<zip_uint64_t> manifest_index;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // ZIP_FL_ENC_RAW gives the name's bytes as stored, without conversion, so names are compared
    // byte for byte.
    if (zip_stat_index(archive_, i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return fail("backend.backup.badArchive");
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) encrypted_ = true;
    // The first match is taken here; a second entry of the same name is refused later by
    // check_entries.
    if (!manifest_index && kManifestEntry == st.name) manifest_index = i;
  }
  if (!manifest_index) return fail("backend.backup.badArchive");

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, *manifest_index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return fail("backend.backup.badArchive");
  if (st.size > limits_.max_manifest_bytes) return fail("backend.backup.tooLarge");
  // The manifest is what a preview shows without a password.
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return fail("backend.backup.badArchive");
  ZipFile file{zip_fopen_index(archive_, *manifest_index, 0)};
  if (!file.file) return fail("backend.backup.badArchive");
  std::string text;
  char piece[kPieceBytes];
  for (;;) {
    zip_int64_t n = zip_fread(file.file, piece, sizeof piece);
    if (n < 0) return fail("backend.backup.badArchive");
    if (n == 0) break;
    text.append(piece, static_cast<std::size_t>(n));
    // The size in the directory may lie; the cap holds whatever comes.
    if (text.size() > limits_.max_manifest_bytes) return fail("backend.backup.tooLarge");
  }
  auto manifest = read_manifest(text);
  if (!manifest) return fail("backend.backup.badArchive");
  manifest_ = std::move(*manifest);
  // Tested for equality, so older formats are refused as well as newer ones.
  if (manifest_.format_version != kBackupFormatVersion) return fail("backend.backup.formatUnsupported");
  if (manifest_.encrypted) encrypted_ = true;
  return {};
}

std::expected<void, std::string> ArchiveReader::check_entries() {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  if (count < 0) return fail("backend.backup.badArchive");
  // The extra one is the manifest itself, which is in the archive but not in its own list: a limit
  // of 500,000 allows 500,001 zip entries.
  if (static_cast<std::uint64_t>(count) > limits_.max_entries + 1 || manifest_.entries.size() > limits_.max_entries)
    return fail("backend.backup.tooLarge");
  // Every name of the archive is checked, listed or not.
  std::unordered_map<std::string, zip_uint64_t> by_name;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return fail("backend.backup.badArchive");
    std::string name = st.name;
    if (!safe_entry_name(name) || is_link(archive_, i)) return fail("backend.backup.badArchive");
    // With two entries of one name it would be unclear which one the manifest describes.
    if (!by_name.emplace(name, i).second) return fail("backend.backup.badArchive");
  }
  // The views point into the strings of `manifest_.entries`, which must not change while this set
  // is in use.
  std::set<std::string_view> listed;
  // Results of an earlier attempt are dropped, so a repeated call does not add to them.
  indexes_.clear();
  total_ = 0;
  for (const Entry& e : manifest_.entries) {
    if (!safe_entry_name(e.path) || e.path == kManifestEntry) return fail("backend.backup.badArchive");
    if (!listed.insert(e.path).second) return fail("backend.backup.badArchive");
    auto found = by_name.find(e.path);
    if (found == by_name.end()) return fail("backend.backup.badArchive");
    // Subtracting keeps the sum from overflowing, since `total_` never exceeds the limit. With a
    // limit of 100 and 70 taken, a size of 40 is more than the 30 left and is refused.
    if (e.size > limits_.max_total_bytes - total_) return fail("backend.backup.tooLarge");
    total_ += e.size;
    if (e.path.starts_with("data/") && e.size > limits_.max_store_bytes) return fail("backend.backup.tooLarge");
    indexes_.push_back(found->second);
  }
  // An entry the manifest does not vouch for is not taken silently.
  if (listed.size() + 1 != by_name.size()) return fail("backend.backup.badArchive");
  // Set only after the whole list has passed; after a failure read_entries runs the check again.
  checked_ = true;
  return {};
}

std::expected<void, std::string> ArchiveReader::read_entries(
    const std::optional<std::string>& password, const EntrySink& sink,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  // `indexes_` and `total_`, both used below, are filled only by this check.
  if (!checked_) {
    if (auto checked = check_entries(); !checked) return checked;
  }
  std::uint64_t done = 0;
  std::vector<char> piece(kPieceBytes);
  for (std::size_t k = 0; k < manifest_.entries.size(); ++k) {
    const Entry& entry = manifest_.entries[k];
    const zip_uint64_t index = indexes_[k];
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) return fail("backend.backup.badArchive");
    // Decided for each entry, so an archive may mix plain and protected entries, and a password is
    // asked for only when a protected one is reached.
    const bool protected_entry = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    // A wrong size in the directory ends the read before the entry is opened; the bytes that
    // really arrive are counted again below.
    if ((st.valid & ZIP_STAT_SIZE) && st.size != entry.size) return fail("backend.backup.hashMismatch");
    ZipFile file;
    if (protected_entry) {
      if (!password || password->empty()) return fail("backend.backup.passwordRequired");
      file.file = zip_fopen_index_encrypted(archive_, index, 0, password->c_str());
      if (!file.file) {
        int code = zip_error_code_zip(zip_get_error(archive_));
        if (code == ZIP_ER_WRONGPASSWD) return fail("backend.backup.badPassword");
        // Told apart from a wrong password, because trying another one would not help.
        if (code == ZIP_ER_ENCRNOTSUPP) return fail("backend.backup.badArchive");
        return fail("backend.backup.badPassword");
      }
    } else {
      file.file = zip_fopen_index(archive_, index, 0);
      if (!file.file) return fail("backend.backup.badArchive");
    }
    if (sink.begin) {
      // The sink hears of the entry before any of its content has been verified.
      if (auto r = sink.begin(entry); !r) return r;
    }
    crypto::Sha256 digest;
    std::uint64_t size = 0;
    for (;;) {
      zip_int64_t n = zip_fread(file.file, piece.data(), piece.size());
      // A wrong password can pass the short check made on opening and show only when the data
      // fails to decode, hence the different message for protected entries.
      if (n < 0) return fail(protected_entry ? "backend.backup.badPassword" : "backend.backup.hashMismatch");
      if (n == 0) break;
      // `size` starts again with each entry, while `done` runs on across all of them. An entry of
      // 100,000 bytes may come as 65,536 and then 34,464; one byte more fails before it reaches
      // the sink.
      size += static_cast<std::uint64_t>(n);
      // Never more than the manifest promised, whatever the entry claims.
      if (size > entry.size) return fail("backend.backup.hashMismatch");
      digest.update(std::string_view(piece.data(), static_cast<std::size_t>(n)));
      if (sink.write) {
        if (auto r = sink.write(std::string_view(piece.data(), static_cast<std::size_t>(n))); !r) return r;
      }
      done += static_cast<std::uint64_t>(n);
      // Reported after the sink has accepted the piece; an empty entry reports nothing.
      if (progress) progress(done, total_);
    }
    // By now the pieces have already gone to the sink, so it must treat them as provisional until
    // `finish` is called. On a mismatch that call never comes.
    if (size != entry.size || digest.finish_hex() != entry.sha256) return fail("backend.backup.hashMismatch");
    if (sink.finish) {
      if (auto r = sink.finish(); !r) return r;
    }
  }
  return {};
}

// Usable right after open, as it needs no check_entries. The counts are the manifest's own
// figures, not counted from the archive, while `encrypted` comes from the reader, which also
// notices protected entries the manifest does not mention.
ImportPreview preview_of(const ArchiveReader& reader) {
  const Manifest& m = reader.manifest();
  return ImportPreview{.format_version = m.format_version,
                       .app_version = m.app_version,
                       .platform = m.platform,
                       .exported_at = m.exported_at,
                       .device_id = m.device.id,
                       .device_name = m.device.nickname,
                       .download_root = m.download_root,
                       .encrypted = reader.encrypted(),
                       .messages = m.stats.messages,
                       .notes = m.stats.notes,
                       .files = m.stats.files,
                       .file_bytes = m.stats.file_bytes,
                       .local_storage_keys = m.local_storage.size()};
}

}  // namespace corvane::backup
