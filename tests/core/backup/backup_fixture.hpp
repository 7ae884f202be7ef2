#pragma once

// Archives made by hand for the reader's tests: entries with chosen names,
// methods, links and AES passwords, and a manifest that lists them (the
// cases then spoil either).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/crypto/sha256.hpp"
#include "common/i18n/init.hpp"
#include "common/i18n/translations.hpp"
#include "core/backup/archive_writer.hpp"
#include "history_fixture.hpp"
#include "records/backup.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {

using test_support::TempDir;

struct ZipEntry {
  std::string name;
  std::string bytes;
  bool stored = false;
  std::string password;  // AES-256 when not empty
  bool link = false;
};

inline Manifest manifest_listing(const std::vector<ZipEntry>& entries) {
  Manifest m;
  m.format_version = kBackupFormatVersion;
  m.app_version = "test";
  m.platform = "linux";
  m.device = {"dev-1", "Ann"};
  for (const ZipEntry& e : entries) m.entries.push_back({e.name, e.bytes.size(), crypto::sha256_hex(e.bytes)});
  return m;
}

// Writes the entries, then manifest.json holding `manifest` (unless
// `manifest_text` is given).
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
                      const std::string& manifest_text) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  auto add = [&](const ZipEntry& e) {
    zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0) << zip_strerror(z);
    auto index = static_cast<zip_uint64_t>(i);
    zip_set_file_compression(z, index, e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    if (!e.password.empty()) {
      ASSERT_EQ(zip_file_set_encryption(z, index, ZIP_EM_AES_256, e.password.c_str()), 0);
    }
    if (e.link)
      zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
  };
  for (const ZipEntry& e : entries) add(e);
  ZipEntry manifest{"manifest.json", manifest_text};
  add(manifest);
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

inline void put_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  write_text(p, bytes);
}

// Every occurrence of `from` in the file becomes `to` (of the same length).
inline void patch_file(const std::filesystem::path& p, const std::string& from, const std::string& to) {
  std::string bytes = read_text(p);
  auto at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  for (; at != std::string::npos; at = bytes.find(from, at + to.size())) bytes.replace(at, from.size(), to);
  put_bytes(p, bytes);
}

// Error texts are translated; the seed rows come from the database.
inline void load_translations(const TempDir& dir) { (void)i18n::init_translation_db(dir.path() / "translations"); }

inline std::string text_of(std::string_view key) { return i18n::translate(key); }

}  // namespace corvane::testing
