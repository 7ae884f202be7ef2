#pragma once

// Replacing the running executable with a downloaded build: the bytes go to
// a temporary file beside it, hashed as they arrive; only a complete file
// with the promised digest, made executable and synced, is renamed over the
// executable, and the old one stays as "<exe>.old". Until that rename the
// executable is never touched, whatever fails.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/crypto/sha256.hpp"
#include "common/util/unique_fd.hpp"

namespace corvane::update {

class ExeReplacement {
 public:
  // A new temporary file beside `exe`; `max_bytes` caps what write takes.
  static std::expected<ExeReplacement, std::string> begin(const std::filesystem::path& exe, std::uint64_t max_bytes);

  ExeReplacement(ExeReplacement&&) noexcept;
  ExeReplacement& operator=(ExeReplacement&&) = delete;
  // Removes the temporary file unless it was committed.
  ~ExeReplacement();

  std::expected<void, std::string> write(std::string_view bytes);
  std::uint64_t written() const { return written_; }

  // Checks the digest (case ignored), keeps the old executable as
  // "<exe>.old" and renames the new one over `exe`.
  std::expected<void, std::string> commit(std::string_view expected_sha256);

  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  ExeReplacement(std::filesystem::path exe, std::filesystem::path temp, util::UniqueFd fd, std::uint64_t max_bytes);

  std::filesystem::path exe_;
  std::filesystem::path temp_;
  util::UniqueFd fd_;
  std::uint64_t max_bytes_ = 0;
  std::uint64_t written_ = 0;
  crypto::Sha256 digest_;
  bool done_ = false;
};

}  // namespace corvane::update
