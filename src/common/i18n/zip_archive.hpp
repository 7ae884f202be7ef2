#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/i18n/result.hpp"

struct zip;

namespace corvane::i18n {

// A read-only zip container whose entries are read with a cap on the bytes
// actually inflated, whatever sizes the archive claims.
class ZipArchive {
 public:
  static I18nResult<ZipArchive> open_file(const std::filesystem::path& path);
  // The bytes must outlive the archive.
  static I18nResult<ZipArchive> open_bytes(std::span<const unsigned char> bytes);

  ZipArchive(ZipArchive&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}
  ZipArchive& operator=(ZipArchive&& other) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  bool contains(std::string_view name) const;
  // The whole entry, refused once more than `limit` bytes come out of it.
  I18nResult<std::string> read(std::string_view name, std::uint64_t limit) const;

 private:
  explicit ZipArchive(::zip* archive) : archive_(archive) {}
  static I18nResult<ZipArchive> checked(::zip* archive);
  std::int64_t locate(std::string_view name) const;

  ::zip* archive_ = nullptr;
};

}  // namespace corvane::i18n
