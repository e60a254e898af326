/*
 * Wraps OpenSSL to write EC key pairs as PEM files, read a public key back, and check a signature
 * given as little-endian r and s against a little-endian digest integer. Verification builds a DER
 * signature from r and s and reverses the digest to big-endian before calling EVP verify. Keys are
 * held in unique_ptrs freed with EVP_PKEY_free. Failing to read or write a file throws
 * runtime_error, while a signature that does not verify only makes the check return false.
 */
#include "support/ec_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace flash::testing {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PkeyPtr ReadPublicKey(const std::string& pem) {
  BIO* bio = BIO_new_file(pem.c_str(), "r");
  if (!bio) throw std::runtime_error("cannot open " + pem);
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) throw std::runtime_error("no public key in " + pem);
  return PkeyPtr(key, EVP_PKEY_free);
}

void WritePem(const std::string& path, EVP_PKEY* key, bool private_key) {
  BIO* bio = BIO_new_file(path.c_str(), "w");
  // A file that cannot be opened leaves bio null and ok 0, so the throw below reports it.
  const int ok = bio && (private_key ? PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)
                                     : PEM_write_bio_PUBKEY(bio, key));
  BIO_free(bio);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

// BN_lebin2bn reads the bytes least significant first into a newly allocated BIGNUM.
BIGNUM* FromLittleEndian(ByteView bytes) { return BN_lebin2bn(bytes.data(), int(bytes.size()), nullptr); }

}  // namespace

void WriteEcKeyPair(const std::string& curve, const std::string& private_pem, const std::string& public_pem) {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve.c_str()), EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot make a key on " + curve);
  WritePem(private_pem, key.get(), true);
  // An empty public path writes only the private key.
  if (!public_pem.empty()) WritePem(public_pem, key.get(), false);
}

bool VerifyLittleEndianSignature(const std::string& public_pem, ByteView e_little_endian, ByteView block, size_t width) {
  PkeyPtr key = ReadPublicKey(public_pem);
  // OpenSSL takes the digest as big-endian bytes; width bytes keep it from being truncated.
  Bytes digest(e_little_endian.rbegin(), e_little_endian.rend());
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // The first width bytes of block are r and the next width are s. ECDSA_SIG_set0 takes ownership
  // of both BIGNUMs, so freeing sig frees them.
  ECDSA_SIG_set0(sig, FromLittleEndian(block.first(width)), FromLittleEndian(block.subspan(width, width)));
  unsigned char* der = nullptr;
  // i2d_ECDSA_SIG allocates der, which is released with OPENSSL_free after the verify.
  const int der_length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
  const bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 &&
                  EVP_PKEY_verify(ctx, der, size_t(der_length), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  OPENSSL_free(der);
  return ok;
}

Bytes PublicPointBigEndian(const std::string& pem, size_t width) {
  PkeyPtr key = ReadPublicKey(pem);
  Bytes out;
  // Each coordinate is left-padded with zeros to width bytes, so for width 32 the result is 64
  // bytes with y always starting at offset 32.
  for (const char* name : {OSSL_PKEY_PARAM_EC_PUB_X, OSSL_PKEY_PARAM_EC_PUB_Y}) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), name, &value) != 1) throw std::runtime_error("no public point");
    Bytes coordinate(width);
    BN_bn2binpad(value, coordinate.data(), int(width));
    BN_free(value);
    Append(out, coordinate);
  }
  return out;
}

}  // namespace flash::testing
