#pragma once

// The device's Ed25519 key pair: what lets a paired peer tell this device
// from anyone who names its id. The private key lives only in its key file.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::crypto {

// The key file in the data folder.
inline constexpr std::string_view kSigningKeyFileName = "device.key";

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

using PublicKey = std::array<unsigned char, kPublicKeyBytes>;
using Signature = std::array<unsigned char, kSignatureBytes>;

class SigningKey {
 public:
  ~SigningKey();
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;

  // The key of `path` (the raw 32-byte private key); made when the file is
  // missing, written with mode 0600 and never replaced. An unreadable or
  // damaged file is an error, never silently a new identity.
  static std::expected<SigningKey, std::string> load_or_create(const std::filesystem::path& path);

  const PublicKey& public_key() const { return public_key_; }
  Signature sign(std::string_view message) const;

 private:
  struct Key;
  explicit SigningKey(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
  PublicKey public_key_{};
};

bool verify(const PublicKey& key, std::string_view message, const Signature& signature);

// Lower-case hex, as the keys and signatures travel in JSON and headers.
std::string to_hex(const PublicKey& key);
std::string to_hex(const Signature& signature);
std::optional<PublicKey> public_key_from_hex(std::string_view text);
std::optional<Signature> signature_from_hex(std::string_view text);

}  // namespace corvane::crypto
