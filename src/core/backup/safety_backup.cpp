#include "core/backup/safety_backup.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "common/i18n/translations.hpp"
#include "common/util/files.hpp"
#include "common/util/hex.hpp"
#include "common/util/text.hpp"
#include "common/util/time.hpp"
#include "corvane/version.hpp"
#include "records/chat_message.hpp"
#include "records/config.hpp"
#include "records/note.hpp"
#include "records/trust.hpp"

namespace corvane::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestEntry = "manifest.json";
constexpr std::string_view kLocalStorageEntry = "data/localstorage.json";
// Two backups in one millisecond take the next free name; this many tries
// is far more than a burst of backups can need.
constexpr int kNameAttempts = 1000;

struct ArchiveEntry {
  std::string name;
  std::string bytes;
};

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) std::abort();
  return util::hex_encode(digest, length);
}

// The file's bytes; none when it does not exist; an error text when it
// exists and cannot be read.
std::expected<std::optional<std::string>, std::string> read_store_file(const fs::path& path) {
  auto text = util::read_whole_file(path, util::FollowLinks::No);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().missing) return std::optional<std::string>();
  return std::unexpected(util::path_text(path) + ": " + text.error().message);
}

template <class Result>
std::uint64_t count_of(const Result& list) {
  return list ? list->size() : 0;
}

Manifest make_manifest(const std::vector<ArchiveEntry>& entries, const PreferenceMap& local_storage) {
  Manifest m;
  m.format_version = kBackupFormatVersion;
  m.app_version = kVersion;
  m.platform = std::string(kBackupPlatform);
  m.exported_at = util::now_millis();
  m.local_storage = local_storage;
  for (const ArchiveEntry& e : entries) {
    m.entries.push_back({e.name, e.bytes.size(), sha256_hex(e.bytes)});
    // The counts are for the reader's summary only; a store that does not
    // parse is still archived byte for byte.
    if (e.name == "data/config.json") {
      if (auto config = read_config(e.bytes)) {
        m.device = {config->self_id, config->nickname};
        m.download_root = config->download_dir.value_or("");
      }
    } else if (e.name == "data/history.json") {
      m.stats.messages = count_of(read_chat_message_list(e.bytes));
    } else if (e.name == "data/notes.json") {
      m.stats.notes = count_of(read_note_list(e.bytes));
    } else if (e.name == "data/trust.json") {
      m.stats.trusted = count_of(read_trusted_peer_list(e.bytes));
    }
  }
  return m;
}

std::string zip_error_text(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// Writes the entries into a new archive at `path`; the archive exists only
// when this succeeds.
std::expected<void, std::string> write_zip(const fs::path& path, const std::vector<ArchiveEntry>& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  for (const ArchiveEntry& e : entries) {
    // The source borrows the bytes; they outlive zip_close below.
    zip_source_t* source = zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0);
    if (!source) {
      std::string text = zip_error_text(archive);
      zip_discard(archive);
      return std::unexpected(text);
    }
    zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      std::string text = zip_error_text(archive);
      zip_source_free(source);
      zip_discard(archive);
      return std::unexpected(text);
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
      std::string text = zip_error_text(archive);
      zip_discard(archive);
      return std::unexpected(text);
    }
  }
  if (zip_close(archive) != 0) {
    std::string text = zip_error_text(archive);
    zip_discard(archive);
    std::error_code ec;
    fs::remove(path, ec);
    return std::unexpected(text);
  }
  return {};
}

void sync_path(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::unexpected<std::string> failed(std::string_view why) {
  return std::unexpected(i18n::translate_with_params("backend.backup.backupFailed", {{"err", why}}));
}

}  // namespace

std::expected<fs::path, std::string> write_backup_archive(const fs::path& data_dir, const PreferenceMap& local_storage,
                                                          const std::vector<std::string>& /*keep*/) {
  std::vector<ArchiveEntry> entries;
  for (std::string_view name : kStoreFiles) {
    auto bytes = read_store_file(data_dir / name);
    if (!bytes) return failed(bytes.error());
    if (*bytes) entries.push_back({"data/" + std::string(name), std::move(**bytes)});
  }
  if (!local_storage.empty())
    entries.push_back({std::string(kLocalStorageEntry), preference_map_to_json(local_storage)});

  std::vector<ArchiveEntry> archive;
  archive.reserve(entries.size() + 1);
  archive.push_back({std::string(kManifestEntry), manifest_to_json(make_manifest(entries, local_storage))});
  for (ArchiveEntry& e : entries) archive.push_back(std::move(e));

  fs::path folder = data_dir / kBackupsFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failed(util::path_text(folder) + ": " + ec.message());

  std::int64_t stamp = util::now_millis();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt, ++stamp) {
    std::string name = std::string(kBackupPrefix) + std::to_string(stamp) + ".zip";
    fs::path target = folder / name;
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    // Built under a name the backup list ignores, then renamed into place,
    // so a listed backup is always a whole one.
    fs::path part = folder / (name + ".part");
    fs::remove(part, ec);
    if (auto written = write_zip(part, archive); !written) {
      fs::remove(part, ec);
      return failed(written.error());
    }
    sync_path(part, O_RDONLY);
    if (int err = util::rename_no_replace(part, target); err != 0) {
      fs::remove(part, ec);
      if (err == EEXIST) continue;
      return failed(util::path_text(target) + ": " + std::strerror(err));
    }
    sync_path(folder, O_RDONLY | O_DIRECTORY);
    return target;
  }
  return failed(util::path_text(folder) + ": " + std::strerror(EEXIST));
}

}  // namespace corvane::backup
