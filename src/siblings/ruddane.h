#pragma once
// Key handling and ECDSA signing for image heads, on OpenSSL (curves P-256 and P-224, keys in
// PEM files).
//
// ECCInit hands the caller its own key object instead of filling a process-wide key: two
// lines signing at once can never sign with each other's key, whatever locks they hold.
// Signing is OpenSSL's constant-time ECDSA: the nonce is drawn inside it from OpenSSL's CSPRNG
// and never leaves it; neither the key nor the nonce is ever logged.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "common/args.h"
#include "common/bytes.h"

namespace ruddane {

// The curve a configuration's `curve_type` names: "curve_256" is P-256, "curve_224" P-224.
struct CurveChoice {
  size_t width;            // bytes of a coordinate and of a signature integer
  const char* curve_name;  // "P-256" or "P-224", OpenSSL's name of the group
};
// std::invalid_argument naming the text for any other curve_type.
CurveChoice ConfiguredCurve(const std::string& curve_type);

// r and s as unsigned big-endian magnitudes without leading zero bytes.
struct Signature {
  flash::Bytes r;
  flash::Bytes s;
};

class EccPrivateKey {
 public:
  ~EccPrivateKey();
  EccPrivateKey(const EccPrivateKey&) = delete;
  EccPrivateKey& operator=(const EccPrivateKey&) = delete;

  // Reads an EC private key in PEM; `what` names the key in error texts.
  static std::unique_ptr<EccPrivateKey> FromPemFile(const std::string& path, const std::string& what);

  // "P-256" or "P-224".
  const std::string& CurveName() const { return curve_name_; }
  // ECDSA signature of the integer e (given as little-endian bytes, used as the standard's e
  // without truncation; taken modulo n), with a fresh secret nonce from 1 to n - 1.
  Signature sign(flash::ByteView e_little_endian) const;

 private:
  struct Material;
  EccPrivateKey(std::unique_ptr<Material> material, std::string curve_name);
  std::unique_ptr<Material> material_;
  std::string curve_name_;
};

// Loads the private key of the named kind: "appkey" (system image: `keyfile` when
// use_key_union is 1, else `privkeyfile`) or "blkey" (bootloader: `keyfilebl` or
// `privkeyfilebl`). std::runtime_error when the file cannot be read as an EC private key on
// a supported curve, std::invalid_argument for another key name.
std::unique_ptr<EccPrivateKey> ECCInit(const flash::Args& args, const std::string& keyname);

// The public point of the key in `file` (a public or a private key PEM, or both in one file):
// each coordinate little-endian in the curve's width. nullopt when no file is there;
// std::runtime_error when the file holds no EC key on a supported curve.
struct PublicPoint {
  const char* curve_name;
  flash::Bytes x;
  flash::Bytes y;
};
std::optional<PublicPoint> ReadPublicPoint(const std::string& file);

// The public key in `file` (a public or a private key PEM): x then y, each little-endian in
// the curve's width, zero-filled to 64 bytes. nullopt when no file is there; std::runtime_error
// when the file holds no EC key on a supported curve.
std::optional<flash::Bytes> GetPubkeyGeneral(const std::string& file);

}  // namespace ruddane
