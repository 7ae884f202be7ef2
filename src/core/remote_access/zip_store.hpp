#pragma once

// The stored (uncompressed) zip archives of remote selections: classic zip
// without its 64-bit extension, every entry dated 1 January 1980, names in
// UTF-8. Entries are written as their bytes arrive: the local header goes
// out first with the announced size, the CRC is summed in the copy pass and
// patched into the header when the entry ends, so a source that changes
// while it is read can never give a CRC that disagrees with the stored bytes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/util/unique_fd.hpp"

namespace corvane::remote_access {

// The classic format counts entries in 16 bits and sizes and offsets in 32.
inline constexpr std::uint64_t kZipMaxEntries = 65535;
inline constexpr std::uint64_t kZipMaxSize = 0xFFFFFFFFull;
// Name lengths are 16-bit fields.
inline constexpr std::size_t kZipMaxNameBytes = 65535;
// A repeated name is numbered " (2)" up to this; beyond it the name repeats.
inline constexpr int kZipMaxNameNumber = 9999;
// Sources are copied in pieces of this size.
inline constexpr std::size_t kZipPiece = 64 * 1024;

// "\" read as "/", empty, "." and ".." parts dropped; "file" when nothing is left.
std::string zip_entry_name(std::string_view raw);

struct ZipStoreEntry {
  std::string name;
  std::uint32_t crc32 = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

// Failure texts are translated; `err` is the system's error text.
class ZipStoreWriter {
 public:
  // Writes into `fd` from its start (a file the caller created for this).
  explicit ZipStoreWriter(util::UniqueFd fd) : fd_(std::move(fd)) {}

  // Starts an entry of exactly `size` bytes under the cleaned, de-duplicated
  // form of `raw_name`; its local header is written at once.
  std::expected<void, std::string> begin_entry(std::string_view raw_name, std::uint64_t size);
  // Appends bytes of the open entry; more than its announced size fails.
  std::expected<void, std::string> write(std::span<const char> bytes);
  // Ends the open entry: fails when fewer bytes came than announced,
  // otherwise patches the CRC into the local header.
  std::expected<void, std::string> end_entry();
  // One file on disk as one entry, its size taken from its metadata.
  std::expected<void, std::string> add_file(std::string_view raw_name, const std::filesystem::path& source);
  // The central directory and the end record; closes the archive in every case.
  std::expected<void, std::string> finish();

  const std::vector<ZipStoreEntry>& entries() const { return entries_; }

 private:
  std::expected<void, std::string> put(std::span<const char> bytes);
  std::string unique_name(std::string name) const;

  util::UniqueFd fd_;
  std::uint64_t position_ = 0;
  std::vector<ZipStoreEntry> entries_;
  std::unordered_set<std::string> names_;
  std::uint64_t entry_written_ = 0;
  std::uint64_t entry_size_ = 0;
  std::uint32_t entry_crc_ = 0;
};

// Packs `sources` (entry name, local file) into a new archive at `archive`
// (created, or truncated when it exists). Blocking.
struct ZipSource {
  std::string name;
  std::filesystem::path path;
};
std::expected<void, std::string> write_zip_archive(const std::filesystem::path& archive,
                                                   const std::vector<ZipSource>& sources);

}  // namespace corvane::remote_access
