#pragma once

// SHA-256 fed piece by piece, so a file can be hashed as it arrives.

#include <memory>
#include <string>
#include <string_view>

namespace corvane::crypto {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // 64 lower-case hex digits; the digest is not fed further after this.
  std::string finish_hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// SHA-256 of `bytes` as lower-case hex.
std::string sha256_hex(std::string_view bytes);

}  // namespace corvane::crypto
