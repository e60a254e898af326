// Key generation: the keys made here are the ones the signing code reads and signs with, on
// the configured curve, and no call leaves a half-written or mismatched set of files.
#include "siblings/ruddane_keygen.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/format.h"
#include "common/sha.h"
#include "siblings/ruddane.h"
#include "common/tarvel.h"
#include "support/ec_keys.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace flash {
namespace {

namespace fs = std::filesystem;

// A curve as the configuration names it, its OpenSSL name, and its coordinate width in bytes.
struct Curve {
  const char* curve_type;
  const char* openssl_name;
  size_t width;
};
constexpr Curve kCurves[] = {{"curve_256", "P-256", 32}, {"curve_224", "P-224", 28}};

// Returns the permission bits only, or 0 when stat fails, which no expected mode equals.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// Signs with the key as the head signing code loads it, and checks with OpenSSL against the
// public key file.
void ExpectSignsAndVerifies(const Args& args, const std::string& public_pem, const Curve& curve) {
  const auto key = ruddane::ECCInit(args, "appkey");
  ASSERT_EQ(key->CurveName(), curve.openssl_name);
  Bytes digest = Sha(ShaKind::Sha256, ToBytes("a body"));
  // The SHA-256 digest is cut to the coordinate width: 28 bytes for P-224, and still 32 for P-256.
  digest.resize(curve.width);
  const ruddane::Signature signature = key->sign(digest);
  Bytes block;
  // r and s are each reversed to least significant byte first and zero-padded at the high end up
  // to the width, then joined, giving 64 bytes for P-256.
  for (const Bytes* value : {&signature.r, &signature.s}) {
    Bytes little(value->rbegin(), value->rend());
    little.resize(curve.width, 0);
    Append(block, little);
  }
  EXPECT_TRUE(testing::VerifyLittleEndianSignature(public_pem, digest, block, curve.width));
}

std::vector<std::string> FilesIn(const testing::TempDir& dir) {
  std::vector<std::string> names;
  // Names are sorted so that the comparison with the expected list does not depend on directory
  // order.
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RuddaneKeygen, PairAndUnionKeysSignOnTheConfiguredCurve) {
  for (const Curve& curve : kCurves) {
    SCOPED_TRACE(curve.curve_type);
    testing::TempDir dir;
    Args args;
    args.curve_type = curve.curve_type;
    args.privkeyfile = dir.File("key.pem");
    args.pubkeyfile = dir.File("key.pub");
    ASSERT_EQ(ruddane::GenKeyPairGeneral(args, args.privkeyfile, args.pubkeyfile), 0);
    // The private key must be readable by its owner only, while the public key is readable by all.
    EXPECT_EQ(ModeOf(args.privkeyfile), 0600u);
    EXPECT_EQ(ModeOf(args.pubkeyfile), 0644u);
    EXPECT_EQ(ruddane::ReadPublicPoint(args.pubkeyfile)->curve_name, std::string(curve.openssl_name));
    ExpectSignsAndVerifies(args, args.pubkeyfile, curve);

    args.use_key_union = 1;
    args.keyfile = dir.File("union.pem");
    ASSERT_EQ(ruddane::GenKeyUnionGeneral(args, *args.keyfile), 0);
    EXPECT_EQ(ModeOf(*args.keyfile), 0600u);
    // The one file serves both as the signing key and as the public key.
    ExpectSignsAndVerifies(args, *args.keyfile, curve);
    // Exactly the three key files remain, with no temporary file beside them.
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"key.pem", "key.pub", "union.pem"}));
  }
}

TEST(RuddaneKeygen, FailuresReplaceNothingAndLeaveNoTemporaryFiles) {
  testing::TempDir dir;
  const std::string old_private = dir.Write("old.pem", ToBytes("old private"));
  const std::string old_public = dir.Write("old.pub", ToBytes("old public"));
  Args args;
  testing::LogCapture logs;

  // The public key's folder is missing: the private key must not be replaced either.
  EXPECT_EQ(ruddane::GenKeyPairGeneral(args, old_private, dir.File("none/key.pub")), tarvel::FileNotExistErr);
  EXPECT_TRUE(logs.Contains(Format("GenKeyPairGeneral: cannot write '%s': cannot create a file beside it: %s",
                                   dir.File("none/key.pub").c_str(), std::strerror(ENOENT))));
  // An empty path for the union key is refused as a missing file.
  EXPECT_EQ(ruddane::GenKeyUnionGeneral(args, ""), tarvel::FileNotExistErr);

  args.curve_type = "curve_999";
  // An unknown curve is a parameter error, and the checks below show that no file was touched.
  EXPECT_EQ(ruddane::GenKeyPairGeneral(args, old_private, old_public), tarvel::ParameterError);
  EXPECT_TRUE(logs.Contains("GenKeyPairGeneral: curve_type curve_999 not match "));

  EXPECT_EQ(testing::ReadFileBytes(old_private), ToBytes("old private"));
  EXPECT_EQ(testing::ReadFileBytes(old_public), ToBytes("old public"));
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"old.pem", "old.pub"}));
  // No log line may contain PEM private key text.
  for (const std::string& text : logs.Texts()) EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << text;
}

// Returns the command's output, prefixed with "failed: " on a nonzero exit or when pclose fails,
// so a failed run never equals the expected hex.
std::string RunShell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  return status == 0 ? output : "failed: " + output;
}

TEST(RuddaneKeygen, KeySourceCompilesAndHoldsThePublicPointLeastSignificantByteFirst) {
  for (const Curve& curve : kCurves) {
    SCOPED_TRACE(curve.curve_type);
    testing::TempDir dir;
    Args args;
    args.input = dir.File("key.pem");  // a private key file: its public point is taken
    args.output = dir.File("key.c");
    testing::WriteEcKeyPair(curve.openssl_name, args.input, dir.File("key.pub"));
    ASSERT_EQ(ruddane::GenKeyCSrcFile(args), 0);

    // Compiled as C with every warning an error, linked with a printer of both arrays.
    const std::string main_c = dir.Write("main.c", ToBytes(
        "#include <stdint.h>\n#include <stdio.h>\n"
        "extern const uint8_t ecc_pubkey_x[], ecc_pubkey_y[];\n"
        "int main(void) {\n"
        "  for (unsigned i = 0; i < WIDTH; ++i) printf(\"%02x\", ecc_pubkey_x[i]);\n"
        "  for (unsigned i = 0; i < WIDTH; ++i) printf(\"%02x\", ecc_pubkey_y[i]);\n"
        "  return 0;\n}\n"));
    const std::string program = dir.File("show_key");
    // Compiler messages land in the captured output, and && keeps a failed compile from running
    // the program.
    const std::string printed =
        RunShell(Format("cc -std=c99 -Wall -Wextra -Werror -DWIDTH=%zu -o %s %s %s 2>&1 && %s", curve.width,
                   program.c_str(), args.output.c_str(), main_c.c_str(), program.c_str()));

    // Each big-endian coordinate is reversed, x then y, so byte i of each C array must equal byte
    // width-1-i of the big-endian form.
    const Bytes big_endian = testing::PublicPointBigEndian(dir.File("key.pub"), curve.width);
    std::string expected;
    for (size_t half : {size_t(0), curve.width})
      for (size_t i = 0; i < curve.width; ++i) expected += Format("%02x", big_endian[half + curve.width - 1 - i]);
    EXPECT_EQ(printed, expected);
  }
}

TEST(RuddaneKeygen, KeySourceRefusals) {
  testing::TempDir dir;
  testing::LogCapture logs;
  Args args;
  args.output = dir.File("key.c");
  args.input = dir.File("missing.pem");
  EXPECT_EQ(ruddane::GenKeyCSrcFile(args), tarvel::FileNotExistErr);
  EXPECT_TRUE(logs.Contains(Format("GenKeyCSrcFile: key file '%s' does not exist", args.input.c_str())));
  // A file that exists but holds no key is a check error, not a missing file.
  args.input = dir.Write("garbage.pem", ToBytes("not a key"));
  EXPECT_EQ(ruddane::GenKeyCSrcFile(args), tarvel::FileCheckErr);
  args.input = dir.File("key.pem");
  testing::WriteEcKeyPair("P-256", args.input, "");
  // The output's folder does not exist, so generation fails.
  args.output = dir.File("none/key.c");
  EXPECT_EQ(ruddane::GenKeyCSrcFile(args), tarvel::FileNotExistErr);
  // None of the three refusals wrote the key source at the first output path.
  EXPECT_FALSE(fs::exists(dir.File("key.c")));
}

}  // namespace
}  // namespace flash
