/*
 * Wraps an OpenSSL EVP digest context in a private struct whose destructor frees it. A ShaDigest
 * set up for one kind takes any number of Update calls and then one Final. Sha runs all three
 * steps on a single buffer. Each OpenSSL failure throws std::runtime_error.
 */
#include "common/sha.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace flash {

struct ShaDigest::Context {
  EVP_MD_CTX* md = nullptr;
  ~Context() { EVP_MD_CTX_free(md); }
};

ShaDigest::ShaDigest(ShaKind kind) : context_(std::make_unique<Context>()) {
  context_->md = EVP_MD_CTX_new();
  const EVP_MD* algorithm = kind == ShaKind::Sha224 ? EVP_sha224() : EVP_sha256();
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, algorithm, nullptr) != 1)
    throw std::runtime_error("ShaDigest: cannot set up the OpenSSL digest");
}

ShaDigest::~ShaDigest() = default;

void ShaDigest::Update(ByteView data) {
  if (EVP_DigestUpdate(context_->md, data.data(), data.size()) != 1)
    throw std::runtime_error("ShaDigest: OpenSSL digest update failed");
}

Bytes ShaDigest::Final() {
  // Sized for the largest digest OpenSSL supports, then cut to the length it reports: 28 or 32
  // bytes.
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md, digest.data(), &length) != 1)
    throw std::runtime_error("ShaDigest: OpenSSL digest final failed");
  digest.resize(length);
  return digest;
}

Bytes Sha(ShaKind kind, ByteView data) {
  ShaDigest digest(kind);
  digest.Update(data);
  return digest.Final();
}

}  // namespace flash
