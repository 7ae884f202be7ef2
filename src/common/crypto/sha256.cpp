/*
 * Hashes bytes with OpenSSL, in pieces or in one call. The constructor starts the digest, update
 * feeds it and finish_hex ends it, so one object serves one hash; a failing OpenSSL call aborts
 * the process.
 */
#include "common/crypto/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

#include "common/util/hex.hpp"

namespace corvane::crypto {

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

// OpenSSL fails these only when out of memory or misbuilt: no way to go on.
Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) std::abort();
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
// A moved-from digest has no context left, so it may only be destroyed or assigned to.
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()) != 1) std::abort();
}

std::string Sha256::finish_hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_->md, out, &length) != 1) std::abort();
  return util::hex_encode(out, length);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

}  // namespace corvane::crypto
