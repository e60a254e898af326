#pragma once
// SHA-224 and SHA-256 digests (OpenSSL), in one call or fed piece by piece.
#include <memory>

#include "common/bytes.h"

namespace flash {

enum class ShaKind { Sha224, Sha256 };

class ShaDigest {
 public:
  explicit ShaDigest(ShaKind kind);
  ~ShaDigest();
  ShaDigest(const ShaDigest&) = delete;
  ShaDigest& operator=(const ShaDigest&) = delete;

  void Update(ByteView data);
  // The digest of everything fed so far: 28 bytes for SHA-224, 32 for SHA-256. Call once.
  Bytes Final();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

Bytes Sha(ShaKind kind, ByteView data);
inline Bytes Sha256(ByteView data) { return Sha(ShaKind::Sha256, data); }
inline Bytes Sha224(ByteView data) { return Sha(ShaKind::Sha224, data); }

}  // namespace flash
