#pragma once
// EC key files for signing tests, and a signature check that uses OpenSSL's own ECDSA
// verification, independent of the signing code under test.
#include <string>

#include "common/bytes.h"

namespace flash::testing {

// Writes a fresh key pair on `curve` ("P-256" or "P-224") as PEM files.
void WriteEcKeyPair(const std::string& curve, const std::string& private_pem, const std::string& public_pem);

// True when `block` (r then s, each little-endian in `width` bytes) is a valid ECDSA
// signature of the integer e made by the key in `public_pem`, with e given little-endian in
// `e_little_endian` (exactly `width` bytes: the digest integer as the head defines it).
bool VerifyLittleEndianSignature(const std::string& public_pem, ByteView e_little_endian, ByteView block, size_t width);

// The public point of the key in `pem`: x then y, each big-endian in `width` bytes.
Bytes PublicPointBigEndian(const std::string& pem, size_t width);

}  // namespace flash::testing
