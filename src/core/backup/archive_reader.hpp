#pragma once

// Reading a backup archive, which is untrusted input: opening reads the
// manifest and its format; before any entry is extracted every name, link,
// size and count is checked, and every entry is streamed out in pieces, its
// size and SHA-256 checked against the manifest as it comes. Errors are the translated texts of the
// backup commands.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/backup.hpp"

typedef struct zip zip_t;

namespace corvane::backup {

struct ArchiveLimits {
  // Far above any real history, far below a machine's memory.
  std::uint64_t max_manifest_bytes = 64ull << 20;
  // Stores are parsed in memory; a real one is a few megabytes.
  std::uint64_t max_store_bytes = 512ull << 20;
  // A receive folder with more files than this is not a backup of ours.
  std::uint64_t max_entries = 500'000;
  // All entries together, unpacked.
  std::uint64_t max_total_bytes = 256ull << 30;
};

// Where one verified entry's bytes go. `begin` gets the entry, then `write`
// its pieces; `finish` is called once the whole entry matched the manifest.
// Any of them failing ends the read with that text.
struct EntrySink {
  std::function<std::expected<void, std::string>(const Entry&)> begin;
  std::function<std::expected<void, std::string>(std::string_view piece)> write;
  std::function<std::expected<void, std::string>()> finish;
};

// Is `name` a safe relative "/"-separated name: no NUL, no "\", not
// absolute, no empty, "." or ".." segment.
bool safe_entry_name(std::string_view name);

class ArchiveReader {
 public:
  // Opens the archive and reads its manifest (enough for a preview).
  static std::expected<ArchiveReader, std::string> open(const std::filesystem::path& path,
                                                        const ArchiveLimits& limits = {});
  ~ArchiveReader();
  ArchiveReader(ArchiveReader&&) noexcept;
  ArchiveReader& operator=(ArchiveReader&&) = delete;

  const Manifest& manifest() const { return manifest_; }
  // The manifest says so, or an entry is protected.
  bool encrypted() const { return encrypted_; }
  std::uint64_t total_bytes() const { return total_; }

  // The names, links, counts and sizes of the entries against the manifest
  // and the limits; read_entries does this first when it was not done.
  std::expected<void, std::string> check_entries();

  // Streams every entry of the manifest, in its order, into the sink.
  // `progress` gets the bytes checked so far and the total.
  std::expected<void, std::string> read_entries(const std::optional<std::string>& password, const EntrySink& sink,
                                                const std::function<void(std::uint64_t, std::uint64_t)>& progress = {});

 private:
  ArchiveReader(zip_t* archive, ArchiveLimits limits) : archive_(archive), limits_(limits) {}
  std::expected<void, std::string> read_manifest_entry();

  zip_t* archive_;
  ArchiveLimits limits_;
  Manifest manifest_;
  std::vector<std::uint64_t> indexes_;  // the zip index of each manifest entry
  bool encrypted_ = false;
  bool checked_ = false;
  std::uint64_t total_ = 0;
};

ImportPreview preview_of(const ArchiveReader& reader);

}  // namespace corvane::backup
