/*
 * Loads EC keys from PEM files through OpenSSL, requires them to lie on P-256 or P-224, signs
 * integers with them, and exports public points as fixed-width little-endian coordinates. ReadPem
 * turns a file into an EVP_PKEY and SupportedCurve vets its group. The key then becomes an
 * EccPrivateKey (key plus group, used by sign), or ReadPublicPoint decodes it, and
 * GetPubkeyGeneral builds on that. Every OpenSSL object sits in a unique_ptr with its own free
 * function, so a throw releases whatever was already made. Failures surface as exceptions whose
 * text ends with OpenSSL's oldest queued error.
 */
#include "siblings/ruddane.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <filesystem>
#include <stdexcept>

#include "common/whole_file.h"

namespace ruddane {
namespace {

// The x and y of P-256 fill this exactly (32 + 32 bytes); P-224 gives 28 + 28 = 56 bytes plus 8
// zero bytes.
constexpr size_t kPubkeyFieldLength = 64;

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* pointer) const { Free(pointer); }
};
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

std::string OpenSslError() {
  // The oldest queued error is reported, and the rest are cleared so that stale failures are not
  // blamed on a later step.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no OpenSSL detail";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The OpenSSL calls used here report success as exactly 1, and 0 or a negative value fails.
// Callers turn pointer or length results into 1 or 0 by comparing them.
void Check(int ok, const char* step) {
  if (ok != 1) throw std::runtime_error(std::string("ECDSA: ") + step + " failed: " + OpenSslError());
}

BnPtr NewBn() {
  BnPtr bn(BN_new());
  if (!bn) throw std::bad_alloc();
  return bn;
}

// Encrypted keys are refused instead of prompting on a terminal nobody watches.
int NoPassword(char*, int, int, void*) { return -1; }

struct Curve {
  int nid;
  const char* name;
};

// OBJ_sn2nid maps the group's short name, such as prime256v1, to its NID. A non-EC key, a group
// whose name cannot be read, or any other curve throws with `where` in the text.
Curve SupportedCurve(const EVP_PKEY* key, const std::string& where) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) throw std::runtime_error(where + " is not an EC key");
  char group[64] = {};
  size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
    throw std::runtime_error(where + " has no named curve");
  const int nid = OBJ_sn2nid(group);
  if (nid == NID_X9_62_prime256v1) return {nid, "P-256"};
  if (nid == NID_secp224r1) return {nid, "P-224"};
  throw std::runtime_error(where + " is on curve " + group + "; only P-256 and P-224 are supported");
}

// This returns null instead of throwing when the text holds no key of the asked kind, so
// ReadPublicPoint can try the other kind. The error queue is cleared so that this failure is not
// reported later. A file that cannot be read at all throws.
PkeyPtr ReadPem(const std::string& path, bool private_key, const std::string& what) {
  // Read through a close-on-exec descriptor: a program a line starts meanwhile never holds a key file.
  std::string why;
  const auto pem = flash::ReadWholeFile(path, &why);
  if (!pem) throw std::runtime_error("cannot open the " + what + " file " + why);
  BioPtr bio(BIO_new_mem_buf(pem->data(), int(pem->size())));
  if (!bio) throw std::bad_alloc();
  PkeyPtr key(private_key ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassword, nullptr)
                          : PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassword, nullptr));
  if (!key) ERR_clear_error();
  return key;
}

// The value is zero-padded at the high end to exactly `width` bytes, so a P-256 coordinate of 5
// becomes 05 followed by 31 zero bytes.
flash::Bytes LittleEndian(const BIGNUM* value, size_t width) {
  flash::Bytes out(width);
  if (BN_bn2lebinpad(value, out.data(), int(width)) < 0) throw std::overflow_error("ECDSA: value wider than its field");
  return out;
}

flash::Bytes BigEndian(const BIGNUM* value) {
  flash::Bytes out(size_t(BN_num_bytes(value)));
  BN_bn2bin(value, out.data());
  return out;
}

}  // namespace

// Keeps the OpenSSL types out of the header. The group is stored beside the key because sign needs
// its order.
struct EccPrivateKey::Material {
  PkeyPtr key;
  GroupPtr group;
};

EccPrivateKey::EccPrivateKey(std::unique_ptr<Material> material, std::string curve_name)
    : material_(std::move(material)), curve_name_(std::move(curve_name)) {}

EccPrivateKey::~EccPrivateKey() = default;

// The curve is checked and the group is built before any EccPrivateKey exists, so an unsupported
// key throws and never yields an object.
std::unique_ptr<EccPrivateKey> EccPrivateKey::FromPemFile(const std::string& path, const std::string& what) {
  PkeyPtr key = ReadPem(path, true, what);
  if (!key) throw std::runtime_error("the " + what + " file " + path + " holds no readable private key");
  const Curve curve = SupportedCurve(key.get(), "the " + what + " key in " + path);
  auto material = std::make_unique<Material>();
  material->group.reset(EC_GROUP_new_by_curve_name(curve.nid));
  if (!material->group) throw std::runtime_error("cannot make the curve of the " + what + " key in " + path);
  material->key = std::move(key);
  return std::unique_ptr<EccPrivateKey>(new EccPrivateKey(std::move(material), curve.name));
}

Signature EccPrivateKey::sign(flash::ByteView e_little_endian) const {
  // The arithmetic on the key and the nonce is OpenSSL's own ECDSA, which runs in constant
  // time with blinding. It is handed e mod n, big-endian in the order's width: it then takes
  // the integer whole, with nothing cut off.
  const EC_GROUP* group = material_->group.get();
  BnCtxPtr ctx(BN_CTX_new());
  if (!ctx) throw std::bad_alloc();
  BnPtr e = NewBn();
  Check(BN_lebin2bn(e_little_endian.data(), int(e_little_endian.size()), e.get()) != nullptr, "reading the digest");
  // Taking e mod n lets it fit the order's width whatever the input length; for example, a 32-byte
  // e under P-224 ends up below n.
  Check(BN_nnmod(e.get(), e.get(), EC_GROUP_get0_order(group), ctx.get()), "reducing the digest");
  // 256 order bits give 32 bytes and 224 give 28. BN_bn2binpad adds leading zeros up to that
  // width, so OpenSSL's truncation to the order's bit length removes nothing.
  flash::Bytes digest(size_t(EC_GROUP_order_bits(group) + 7) / 8);
  Check(BN_bn2binpad(e.get(), digest.data(), int(digest.size())) >= 0, "writing the digest");

  std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> signer(
      EVP_PKEY_CTX_new_from_pkey(nullptr, material_->key.get(), nullptr));
  if (!signer) throw std::bad_alloc();
  Check(EVP_PKEY_sign_init(signer.get()), "starting the signature");
  size_t length = 0;
  // With a null buffer this call only reports the maximum DER length. The second call may write
  // fewer bytes and updates `length`, which is why parsing uses `length` and not der.size().
  Check(EVP_PKEY_sign(signer.get(), nullptr, &length, digest.data(), digest.size()), "sizing the signature");
  flash::Bytes der(length);
  Check(EVP_PKEY_sign(signer.get(), der.data(), &length, digest.data(), digest.size()), "signing");
  const unsigned char* cursor = der.data();
  std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>> parsed(d2i_ECDSA_SIG(nullptr, &cursor, long(length)));
  if (!parsed) Check(0, "reading the signature");
  return Signature{BigEndian(ECDSA_SIG_get0_r(parsed.get())), BigEndian(ECDSA_SIG_get0_s(parsed.get()))};
}

std::unique_ptr<EccPrivateKey> ECCInit(const flash::Args& args, const std::string& keyname) {
  // Only the value 1 selects the union file; any other value selects the separate private key
  // file.
  const bool union_file = args.use_key_union == 1;
  std::optional<std::string> path;
  if (keyname == "appkey") {
    path = union_file ? args.keyfile : std::optional(args.privkeyfile);
  } else if (keyname == "blkey") {
    path = union_file ? args.keyfilebl : std::optional(args.privkeyfilebl);
  } else {
    throw std::invalid_argument("ECCInit: unknown key name " + keyname);
  }
  if (!path) throw std::runtime_error("ECCInit: no key file is configured for " + keyname);
  return EccPrivateKey::FromPemFile(*path, keyname);
}

CurveChoice ConfiguredCurve(const std::string& curve_type) {
  if (curve_type == "curve_256") return {32, "P-256"};
  if (curve_type == "curve_224") return {28, "P-224"};
  throw std::invalid_argument("curve_type " + curve_type + " not match ");
}

std::optional<PublicPoint> ReadPublicPoint(const std::string& file) {
  std::error_code error;
  // The error_code overload does not throw, so an empty name, a missing path, a directory or an
  // unstatable path all mean no key, not a failure.
  if (file.empty() || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
  PkeyPtr key = ReadPem(file, false, "public key");
  // A private-key-only PEM has no PUBLIC KEY block, so a second pass reads it as a private key and
  // takes the public point from that key.
  if (!key) key = ReadPem(file, true, "public key");
  if (!key) throw std::runtime_error("the key file " + file + " holds no readable EC key");
  const Curve curve = SupportedCurve(key.get(), "the key in " + file);
  GroupPtr group(EC_GROUP_new_by_curve_name(curve.nid));
  unsigned char encoded[133];
  size_t length = 0;
  if (!group || EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded, &length) != 1)
    throw std::runtime_error("cannot take the public point of the key in " + file);
  PointPtr point(EC_POINT_new(group.get()));
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr x = NewBn(), y = NewBn();
  if (!point || !ctx) throw std::bad_alloc();
  Check(EC_POINT_oct2point(group.get(), point.get(), encoded, length, ctx.get()), "decoding the public point");
  Check(EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(), ctx.get()), "public x, y");
  // On these two curves the order's width equals the coordinate width: 32 bytes for P-256 and 28
  // for P-224.
  const size_t width = size_t(EC_GROUP_order_bits(group.get()) + 7) / 8;
  return PublicPoint{curve.name, LittleEndian(x.get(), width), LittleEndian(y.get(), width)};
}

std::optional<flash::Bytes> GetPubkeyGeneral(const std::string& file) {
  const auto point = ReadPublicPoint(file);
  if (!point) return std::nullopt;
  flash::Bytes out = point->x;
  flash::Append(out, point->y);
  out.resize(kPubkeyFieldLength, 0);
  return out;
}

}  // namespace ruddane
