#pragma once
// Key generation of the key module: key files for signing image heads, and a C source file
// that carries a public key for the device's code.
//
// Keys are made on the curve that args.curve_type names ("curve_256": P-256, "curve_224":
// P-224) in the PEM forms the signing code reads: a PKCS#8 private key ("PRIVATE KEY"), a
// SubjectPublicKeyInfo public key ("PUBLIC KEY"), and a union file that holds the private
// key followed by the public key. Files holding a private key are made readable by their
// owner only. Every file is written aside and renamed into place, and the files of one call
// are all written before any is renamed, so a failure never leaves a half-written or
// half-replaced set. Each returns 0 or a result code of Tarvel and logs why on "Ruddane";
// no key material is ever logged.
#include <string>

#include "common/args.h"

namespace ruddane {

// A fresh key pair: the private key to `gprivkeyfile`, its public key to `gpubkeyfile`.
int GenKeyPairGeneral(const flash::Args& args, const std::string& gprivkeyfile, const std::string& gpubkeyfile);
// A fresh key, private and public key in the one file `gkeyfile`.
int GenKeyUnionGeneral(const flash::Args& args, const std::string& gkeyfile);
// The C source file args.output declaring the public key of the key file args.input (a public,
// private or union key file) as two byte arrays, x and y, least significant byte first, the
// order in which bootloader heads carry the key.
int GenKeyCSrcFile(const flash::Args& args);

}  // namespace ruddane
