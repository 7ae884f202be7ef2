/*
 * Writes ZIP archives whose files are stored without compression. Each entry goes through
 * begin_entry, any number of write calls and end_entry, in that order; finish then appends the
 * central directory and the end record and closes the file. The size is announced up front, while
 * the CRC is known only after the data and is patched into the local header afterwards. position_
 * follows the append position and supplies the offsets that the directory needs. Errors come back
 * as translated text.
 */
#include "core/remote_access/zip_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "common/i18n/translations.hpp"
#include "common/util/files.hpp"

namespace corvane::remote_access {

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kUtf8Flag = 0x0800;
// A DOS date packs years since 1980, month and day: 0x0021 is (0 << 9) | (1 << 5) | 1, the first
// of January 1980. Zero would mean month 0 and day 0.
constexpr std::uint16_t kDate1980 = 0x0021;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kEndRecordBytes = 22;
// The CRC field of a local header, from the header's start.
constexpr std::size_t kLocalCrcOffset = 14;

std::unexpected<std::string> fail(std::string_view key) { return std::unexpected(i18n::translate(key)); }
std::unexpected<std::string> fail_err(std::string_view key, int err) {
  return std::unexpected(i18n::translate_with_params(key, {{"err", std::strerror(err)}}));
}

// ZIP numbers are little-endian whatever the host: 0x0021 goes out as the bytes 21 00.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string local_header(const ZipStoreEntry& e) {
  std::string h;
  h.reserve(kLocalHeaderBytes + e.name.size());
  put32(h, 0x04034B50);
  put16(h, kVersion);
  put16(h, kUtf8Flag);
  put16(h, 0);  // stored
  put16(h, 0);  // 00:00:00
  put16(h, kDate1980);
  // Still zero when begin_entry writes this header; end_entry puts the real value over it.
  put32(h, e.crc32);
  // Compressed and uncompressed size are the same for stored data.
  put32(h, e.size);
  put32(h, e.size);
  put16(h, static_cast<std::uint16_t>(e.name.size()));
  put16(h, 0);
  h += e.name;
  return h;
}

std::string central_header(const ZipStoreEntry& e) {
  std::string h;
  h.reserve(kCentralHeaderBytes + e.name.size());
  put32(h, 0x02014B50);
  put16(h, kVersion);
  put16(h, kVersion);
  put16(h, kUtf8Flag);
  put16(h, 0);
  put16(h, 0);
  put16(h, kDate1980);
  put32(h, e.crc32);
  put32(h, e.size);
  put32(h, e.size);
  put16(h, static_cast<std::uint16_t>(e.name.size()));
  put16(h, 0);  // extra
  put16(h, 0);  // comment
  put16(h, 0);  // disk
  put16(h, 0);  // internal attributes
  put32(h, 0);  // external attributes
  // Where the entry's local header starts, which is how a reader gets from the directory to the
  // data.
  put32(h, e.offset);
  h += e.name;
  return h;
}

}  // namespace

std::string zip_entry_name(std::string_view raw) {
  std::string out;
  std::size_t i = 0;
  // `<=` lets the last part end the loop: i reaches at most size() + 1, and substr at size() is
  // still valid and empty.
  while (i <= raw.size()) {
    std::size_t j = i;
    while (j < raw.size() && raw[j] != '/' && raw[j] != '\\') ++j;
    const std::string_view part = raw.substr(i, j - i);
    // Empty, "." and ".." parts are dropped, not resolved, so the result is relative and cannot
    // climb: "/a/../b" becomes "a/b", and "../.." leaves nothing and becomes "file".
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out.push_back('/');
      out += part;
    }
    i = j + 1;
  }
  return out.empty() ? std::string("file") : out;
}

std::string ZipStoreWriter::unique_name(std::string name) const {
  if (!names_.contains(name)) return name;
  const std::size_t dot = name.rfind('.');
  // A dot at the very start is no extension: a second ".env" becomes ".env (2)", while a second
  // "a.txt" becomes "a (2).txt".
  const bool has_ext = dot != std::string::npos && dot != 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : std::string();
  for (int n = 2; n <= kZipMaxNameNumber; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (!names_.contains(candidate)) return candidate;
  }
  return name;
}

std::expected<void, std::string> ZipStoreWriter::put(std::span<const char> bytes) {
  if (const int err = util::write_all(fd_.get(), std::string_view(bytes.data(), bytes.size()))) {
    return fail_err("backend.zip.writeZipEntryFailed", err);
  }
  // Counts only bytes that were written in full; the CRC patch in end_entry bypasses this function
  // because it adds no length.
  position_ += bytes.size();
  return {};
}

std::expected<void, std::string> ZipStoreWriter::begin_entry(std::string_view raw_name, std::uint64_t size) {
  // Both limits are tested before size and position are narrowed to the 32-bit fields below.
  if (size > kZipMaxSize) return fail("backend.zip.zipFileTooLarge");
  if (position_ > kZipMaxSize) return fail("backend.zip.zipTooLarge");
  std::string name = unique_name(zip_entry_name(raw_name));
  if (name.size() > kZipMaxNameBytes) return fail("backend.zip.zipTooLarge");
  ZipStoreEntry entry{.name = std::move(name),
                      .crc32 = 0,
                      .size = static_cast<std::uint32_t>(size),
                      .offset = static_cast<std::uint32_t>(position_)};
  const std::string header = local_header(entry);
  // The entry is registered only once its header is written, so a failure here adds nothing to the
  // directory.
  if (auto ok = put(header); !ok) return ok;
  names_.insert(entry.name);
  entries_.push_back(std::move(entry));
  entry_written_ = 0;
  entry_size_ = size;
  entry_crc_ = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
  return {};
}

std::expected<void, std::string> ZipStoreWriter::write(std::span<const char> bytes) {
  // entry_written_ never passes entry_size_, so the subtraction cannot wrap. With 8 of 10 bytes
  // written, 2 more are accepted, and 3 fail before any of them reaches the file.
  if (bytes.size() > entry_size_ - entry_written_) return fail("backend.commands.downloadCancelledByPeer");
  entry_crc_ = static_cast<std::uint32_t>(
      ::crc32_z(entry_crc_, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
  entry_written_ += bytes.size();
  return put(bytes);
}

std::expected<void, std::string> ZipStoreWriter::end_entry() {
  // Fewer bytes than announced would make the sizes in the header wrong and shift what follows.
  if (entry_written_ != entry_size_) return fail("backend.commands.downloadCancelledByPeer");
  ZipStoreEntry& entry = entries_.back();
  entry.crc32 = entry_crc_;
  std::string crc;
  put32(crc, entry.crc32);
  // pwrite leaves the append position alone, so the next entry continues at the end. If "a.txt"
  // with 10 bytes starts at 0, its header takes 35 bytes, the next entry starts at 45 and its CRC
  // lies at 59.
  const off_t at = static_cast<off_t>(entry.offset + kLocalCrcOffset);
  if (::pwrite(fd_.get(), crc.data(), crc.size(), at) != static_cast<ssize_t>(crc.size())) {
    return fail_err("backend.zip.writeZipEntryFailed", errno);
  }
  return {};
}

std::expected<void, std::string> ZipStoreWriter::add_file(std::string_view raw_name, const fs::path& source) {
  util::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!in) return fail_err("backend.zip.readZipSourceFailed", errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail_err("backend.zip.readFileInfoFailed", errno);
  // The size comes from the open descriptor, so it describes the file being read. If that file
  // grows during the copy, write fails; if it shrinks, end_entry does.
  if (auto ok = begin_entry(raw_name, static_cast<std::uint64_t>(st.st_size)); !ok) return ok;
  std::array<char, kZipPiece> buf{};
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_err("backend.zip.readZipSourceChunkFailed", errno);
    }
    if (n == 0) break;
    if (auto ok = write(std::span<const char>(buf.data(), static_cast<std::size_t>(n))); !ok) return ok;
  }
  return end_entry();
}

std::expected<void, std::string> ZipStoreWriter::finish() {
  const std::uint64_t start = position_;
  std::string directory;
  // Takes CRCs from entries_, so every entry must have been through end_entry by now.
  for (const auto& e : entries_) directory += central_header(e);
  if (auto ok = put(directory); !ok) {
    fd_.reset();
    return ok;
  }
  const std::uint64_t end = position_;
  // Tested before the casts below, which would keep only the low bits: 65,536 entries would be
  // recorded as 0.
  if (entries_.size() > kZipMaxEntries || start > kZipMaxSize || end - start > kZipMaxSize) {
    fd_.reset();
    return fail("backend.zip.zipTooLarge");
  }
  std::string record;
  record.reserve(kEndRecordBytes);
  put32(record, 0x06054B50);
  put16(record, 0);
  put16(record, 0);
  // Entries on this disk and in total; they are equal because the archive is a single volume.
  put16(record, static_cast<std::uint16_t>(entries_.size()));
  put16(record, static_cast<std::uint16_t>(entries_.size()));
  put32(record, static_cast<std::uint32_t>(end - start));
  put32(record, static_cast<std::uint32_t>(start));
  put16(record, 0);
  auto ok = put(record);
  // Closed whether or not the record was written, so the writer takes no more entries after
  // finish.
  fd_.reset();
  return ok;
}

std::expected<void, std::string> write_zip_archive(const fs::path& archive, const std::vector<ZipSource>& sources) {
  // An existing archive at this path is emptied first.
  util::UniqueFd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
  if (!fd) return fail_err("backend.zip.createZipFailed", errno);
  ZipStoreWriter writer(std::move(fd));
  for (const auto& s : sources) {
    // The first failing source ends the run without a central directory.
    if (auto ok = writer.add_file(s.name, s.path); !ok) return ok;
  }
  return writer.finish();
}

}  // namespace corvane::remote_access
