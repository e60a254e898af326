// ECDSA signing of image heads: the private key never meets variable-time arithmetic.
#include "siblings/ruddane.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "support/ec_keys.h"
#include "support/temp_dir.h"

namespace {

// BN_mod_mul takes time that depends on its operands. This test binary puts its own in front
// of OpenSSL's, counting the products that have the watched secret as an operand.
std::atomic<const BIGNUM*> watched_secret{nullptr};
std::atomic<int> secret_products{0};

}  // namespace

extern "C" int BN_mod_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  using Real = int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "BN_mod_mul"));
  const BIGNUM* secret = watched_secret.load();
  if (secret && (BN_cmp(a, secret) == 0 || BN_cmp(b, secret) == 0)) ++secret_products;
  return real(r, a, b, m, ctx);
}

namespace flash {
namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;

BnPtr PrivateScalar(const std::string& pem) {
  FILE* file = std::fopen(pem.c_str(), "re");
  EVP_PKEY* key = file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
  if (file) std::fclose(file);
  BIGNUM* d = nullptr;
  if (key) EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
  EVP_PKEY_free(key);
  return BnPtr(d, BN_clear_free);
}

TEST(EcdsaSigning, TheKeyNeverEntersAVariableTimeProduct) {
  testing::TempDir dir;
  for (const char* curve : {"P-256", "P-224"}) {
    SCOPED_TRACE(curve);
    const std::string pem = dir.File(std::string(curve) + ".pem");
    const std::string pub = dir.File(std::string(curve) + ".pub");
    testing::WriteEcKeyPair(curve, pem, pub);
    const auto key = ruddane::EccPrivateKey::FromPemFile(pem, "appkey");
    const BnPtr d = PrivateScalar(pem);
    ASSERT_TRUE(d);
    const size_t width = curve[2] == '2' && curve[3] == '5' ? 32 : 28;
    const Bytes e(width, 0x5A);

    secret_products = 0;
    watched_secret = d.get();
    const ruddane::Signature signature = key->sign(e);
    watched_secret = nullptr;

    EXPECT_EQ(secret_products.load(), 0);
    // Still a signature that OpenSSL's own verification accepts.
    Bytes block(2 * width, 0);
    std::copy(signature.r.rbegin(), signature.r.rend(), block.begin());
    std::copy(signature.s.rbegin(), signature.s.rend(), block.begin() + ptrdiff_t(width));
    EXPECT_TRUE(testing::VerifyLittleEndianSignature(pub, e, block, width));
  }
}

}  // namespace
}  // namespace flash
