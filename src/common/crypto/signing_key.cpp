/*
 * Loads or creates the device's Ed25519 key, signs with it and verifies signatures against public
 * keys. load_or_create turns the key file, or fresh random bytes written to it, into an OpenSSL
 * key; the constructor then derives the public half, so public_key needs no further OpenSSL call.
 * Temporary copies of the private bytes are wiped once they have been used.
 */
#include "common/crypto/signing_key.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/util/atomic_file.hpp"
#include "common/util/files.hpp"
#include "common/util/hex.hpp"
#include "common/util/text.hpp"
#include "common/util/unique_fd.hpp"

namespace corvane::crypto {

namespace {

constexpr std::size_t kPrivateKeyBytes = 32;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

std::string failure(std::string_view what, const std::filesystem::path& path, int err) {
  return std::string(what) + " " + util::path_text(path) + ": " + std::strerror(err);
}

// Decodes exactly N bytes or nothing: a text of any other length, or with one character that is
// not a hex digit, gives no value. For example "a3" becomes 10 * 16 + 3 = 163.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> from_hex(std::string_view text) {
  if (text.size() != 2 * N) return std::nullopt;
  std::array<unsigned char, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const int hi = util::hex_digit_value(text[2 * i]);
    const int lo = util::hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return out;
}

// Made with O_EXCL, so two starts never write two different keys; the
// errno of the failure.
std::expected<void, int> write_new_key(const std::filesystem::path& path, const unsigned char* bytes) {
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(errno);
  std::size_t done = 0;
  int err = 0;
  while (done < kPrivateKeyBytes && err == 0) {
    // A write may take only part of the bytes, so each round continues from `done`; an interrupted
    // call is simply tried again.
    const ssize_t n = ::write(fd.get(), bytes + done, kPrivateKeyBytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno; it is reported as a full disk, which also ends the
      // loop.
      err = n < 0 ? errno : ENOSPC;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // The key must be on disk before it is used, or a crash could lose an identity that peers
  // already know.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  // A partly written file is removed: left in place, it would fail the size test at the next start
  // and, since it exists, would not be made anew.
  if (err != 0) {
    ::unlink(path.c_str());
    return std::unexpected(err);
  }
  (void)util::sync_folder(path.parent_path());
  return {};
}

}  // namespace

struct SigningKey::Key {
  Pkey pkey;
};

SigningKey::SigningKey(std::unique_ptr<Key> key) : key_(std::move(key)) {
  std::size_t length = public_key_.size();
  // A key OpenSSL made itself always has its public half.
  if (EVP_PKEY_get_raw_public_key(key_->pkey.get(), public_key_.data(), &length) != 1 || length != kPublicKeyBytes)
    std::abort();
}

SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
// After a move the source still has its public bytes but no private key, so sign must not be
// called on it.
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

std::expected<SigningKey, std::string> SigningKey::load_or_create(const std::filesystem::path& path) {
  std::array<unsigned char, kPrivateKeyBytes> raw{};
  auto text = util::read_whole_file(path, util::FollowLinks::No);
  if (text) {
    // The size is tested before the copy, which reads exactly 32 bytes from the text.
    if (text->size() != kPrivateKeyBytes) return std::unexpected(util::path_text(path) + ": not a key of 32 bytes");
    std::memcpy(raw.data(), text->data(), kPrivateKeyBytes);
    OPENSSL_cleanse(text->data(), text->size());
  } else if (text.error().missing) {
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return std::unexpected("no random bytes for a key");
    auto written = write_new_key(path, raw.data());
    if (!written) {
      OPENSSL_cleanse(raw.data(), raw.size());
      // Another start made it first: that key is the one.
      if (written.error() == EEXIST) return load_or_create(path);
      return std::unexpected(failure("cannot write the key", path, written.error()));
    }
  } else {
    return std::unexpected(text.error().message);
  }
  // OpenSSL takes its own copy of the raw bytes, so the local array can be wiped straight after,
  // before the result is even tested.
  Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  OPENSSL_cleanse(raw.data(), raw.size());
  if (!pkey) return std::unexpected(util::path_text(path) + ": not an Ed25519 key");
  return SigningKey(std::make_unique<Key>(Key{std::move(pkey)}));
}

// Ed25519 hashes the message itself, so no digest is named and the message is passed in one call
// rather than fed in pieces.
Signature SigningKey::sign(std::string_view message) const {
  Signature out{};
  MdCtx ctx(EVP_MD_CTX_new());
  std::size_t length = out.size();
  // Ed25519 with a valid key cannot fail short of memory running out.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), out.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      length != kSignatureBytes)
    std::abort();
  return out;
}

bool verify(const PublicKey& key, std::string_view message, const Signature& signature) {
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only a result of 1 means a good signature: OpenSSL answers 0 for a mismatch and may answer a
  // negative value for other errors.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string to_hex(const PublicKey& key) { return util::hex_encode(key.data(), key.size()); }
std::string to_hex(const Signature& signature) { return util::hex_encode(signature.data(), signature.size()); }
std::optional<PublicKey> public_key_from_hex(std::string_view text) { return from_hex<kPublicKeyBytes>(text); }
std::optional<Signature> signature_from_hex(std::string_view text) { return from_hex<kSignatureBytes>(text); }

}  // namespace corvane::crypto
