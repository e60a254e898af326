/*
 * Tests head generation with signing. GenImgHdBuf hashes the body, fills the burn address, signs
 * the body digest when a key is available, and then digests the head. ExpectSoundHead recomputes
 * both digests and checks the signature through OpenSSL, so its checks do not rely on the code
 * under test. Further tests cover the agent head, key-file checks and their warnings, curve
 * mismatch, burn address sources, a bootloader payload, failed body reads, and concurrent signing
 * with separate keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "common/args.h"
#include "common/format.h"
#include "common/sha.h"
#include "image/image_info.h"
#include "image/image_text.h"
#include "siblings/gannick.h"
#include "support/ec_keys.h"
#include "support/log_capture.h"
#include "support/pattern_bytes.h"
#include "support/temp_dir.h"

namespace flash {
namespace {

using testing::PatternBytes;

// Pairs an image type name with the identifier Record puts into args.imgid for it.
struct Kind {
  const char* imgtype;
  uint32_t imgid;
};
constexpr Kind kSystem{"system", DKBIDENTIFIER};
constexpr Kind kBootloader{"bootloader", OBMIDENTIFIER};
constexpr Kind kCpSystem{"cp_system", CPBIDENTIFIER};
constexpr Kind kFlex{"flexfile0", FLEXIDENTIFIER};

// curve_type is the text given in args, and openssl_name is the name used to make keys. width is
// the byte length of one coordinate and of the signed digest prefix.
struct Curve {
  const char* curve_type;
  const char* openssl_name;
  size_t width;
};
constexpr Curve kP256{"curve_256", "P-256", 32};
constexpr Curve kP224{"curve_224", "P-224", 28};

class HeadSignTest : public ::testing::Test {
 protected:
  HeadSignTest() {
    // Distinct defaults let a test tell where a burn address came from: 0x10000 for the bootloader
    // and 0x21000 for the system image.
    args.blburnaddr = 0x10000;
    args.sysburnaddr = 0x21000;
    args.ghash = 2;
  }

  // Separate key files for both kinds on `curve`.
  void UseKeys(const Curve& curve) {
    // Each call writes two fresh key pairs, so calling it again with another curve replaces the
    // keys that args names. use_key_union 0 selects the separate public and private files.
    args.curve_type = curve.curve_type;
    args.use_key_union = 0;
    args.privkeyfile = dir.File(std::string("sys_") + curve.openssl_name + ".pem");
    args.pubkeyfile = dir.File(std::string("sys_") + curve.openssl_name + ".pub");
    args.privkeyfilebl = dir.File(std::string("bl_") + curve.openssl_name + ".pem");
    args.pubkeyfilebl = dir.File(std::string("bl_") + curve.openssl_name + ".pub");
    testing::WriteEcKeyPair(curve.openssl_name, args.privkeyfile, args.pubkeyfile);
    testing::WriteEcKeyPair(curve.openssl_name, args.privkeyfilebl, args.pubkeyfilebl);
  }

  std::shared_ptr<ImageInfo> Record(const Kind& kind, const Bytes& body) {
    Args init;
    // The body file is named after the type, so a second Record for the same kind overwrites the
    // earlier body.
    init.bodypath = dir.Write(std::string(kind.imgtype) + ".bin", body);
    auto info = std::make_shared<ImageInfo>();
    info->InitInfo(init, kind.imgtype);
    args.imgid = kind.imgid;
    return info;
  }

  testing::TempDir dir;
  Args args;
};

// What an independent reader checks in a generated head: body digest, head digest and, when
// signed, the signature under OpenSSL's own verification.
void ExpectSoundHead(const ImageHead& head, const Bytes& body, const Curve& curve, const std::string& signer_pub) {
  // A width of 28 means P-224, which is paired with SHA-224. Its 28-byte digest is zero-padded to
  // the 32-byte field, as the head stores it.
  const bool is224 = curve.width == 28;
  const ShaKind kind = is224 ? ShaKind::Sha224 : ShaKind::Sha256;
  Bytes body_digest = Sha(kind, body);
  body_digest.resize(32, 0);
  EXPECT_EQ(head.imgbody.hashv, body_digest);
  Bytes bytes = head.to_bytes();
  // Bytes 32 to 63 hold hashih itself, so they are zeroed before the serialised head is digested.
  std::fill(bytes.begin() + 32, bytes.begin() + 64, 0);
  Bytes head_digest = Sha(kind, bytes);
  head_digest.resize(32, 0);
  EXPECT_EQ(head.hashih, head_digest);
  EXPECT_EQ(head.reserved0.get_is_sha224(), is224 ? 1 : 0);
  EXPECT_EQ(head.imgbody.imagesize, body.size());
  if (signer_pub.empty()) {
    EXPECT_EQ(head.imgbody.ecdsasign, Bytes(64, 0));
  } else {
    // Only the first width bytes of the stored body digest are signed.
    EXPECT_TRUE(testing::VerifyLittleEndianSignature(signer_pub, ByteView(head.imgbody.hashv).first(curve.width),
                                                     head.imgbody.ecdsasign, curve.width));
    Bytes tampered = head.imgbody.ecdsasign;
    // Flipping one bit of the signature must make verification fail, which shows the check can
    // fail.
    tampered[3] ^= 0x40;
    EXPECT_FALSE(testing::VerifyLittleEndianSignature(signer_pub, ByteView(head.imgbody.hashv).first(curve.width),
                                                      tampered, curve.width));
    // Past 2 * width, the 64-byte signature field stays zero; on P-224 that is bytes 56 to 63.
    EXPECT_TRUE(std::all_of(head.imgbody.ecdsasign.begin() + 2 * curve.width, head.imgbody.ecdsasign.end(),
                            [](uint8_t b) { return b == 0; }));
  }
}

TEST_F(HeadSignTest, SignedHeadsOfEveryKindOnBothCurvesVerifyIndependently) {
  for (const Curve& curve : {kP256, kP224}) {
    UseKeys(curve);
    for (const Kind& kind : {kSystem, kBootloader, kCpSystem, kFlex}) {
      SCOPED_TRACE(std::string(kind.imgtype) + " " + curve.curve_type);
      // Adding imgid % 97 gives each kind a body of a different length.
      const Bytes body = PatternBytes(70000 + kind.imgid % 97);
      auto info = Record(kind, body);
      // burnaddr is cleared on each pass. Only flex and cp_system get an explicit 0x30000, while
      // system and bootloader fall back to sysburnaddr and blburnaddr.
      args.burnaddr = std::nullopt;
      if (kind.imgid == FLEXIDENTIFIER || kind.imgid == CPBIDENTIFIER) args.burnaddr = 0x30000;
      ASSERT_EQ(info->GenImgHdBuf(args), 0);
      const auto head = info->imghd();
      // Only system and bootloader heads are expected to be signed: the system head with the
      // system pair, the bootloader head with the bl pair.
      const bool signs = kind.imgid == DKBIDENTIFIER || kind.imgid == OBMIDENTIFIER;
      const std::string signer = kind.imgid == DKBIDENTIFIER ? args.pubkeyfile : args.pubkeyfilebl;
      ExpectSoundHead(*head, body, curve, signs ? signer : "");
      EXPECT_EQ(head->imgbody.imageid, kind.imgid);
      const uint32_t expected_burnaddr =
          kind.imgid == DKBIDENTIFIER ? 0x21000 : kind.imgid == OBMIDENTIFIER ? 0x10000 : 0x30000;
      EXPECT_EQ(head->imgbody.burnaddr, expected_burnaddr);

      // Every head except the bootloader's is expected to carry 64 zero bytes here.
      Bytes pubkey(64, 0);
      if (kind.imgid == OBMIDENTIFIER) {
        // The bootloader carries the system key's public point, little-endian per coordinate.
        const Bytes point = testing::PublicPointBigEndian(args.pubkeyfile, curve.width);
        // The point is x then y, big-endian. Reversed, it reads reversed y then reversed x, so
        // skipping width bytes from rbegin gives x little-endian, and the first width reversed
        // bytes give y. On P-224, 56 bytes are then padded to 64.
        pubkey.assign(point.rbegin() + curve.width, point.rend());
        const Bytes y(point.rbegin(), point.rbegin() + curve.width);
        pubkey.insert(pubkey.end(), y.begin(), y.end());
        pubkey.resize(64, 0);
      }
      EXPECT_EQ(head->imgbody.pubkey, pubkey);

      // The loaded image verifies, and one flipped body byte is caught.
      ASSERT_EQ(info->LoadImage(args), 0);
      Bytes flipped = body;
      flipped[body.size() / 2] ^= 0x01;
      dir.Write(std::string(kind.imgtype) + ".bin", flipped);
      testing::LogCapture capture;
      EXPECT_EQ(info->LoadImage(args), tarvel::InvalidBodyKeyHashError);
    }
  }
}

TEST_F(HeadSignTest, AgentHeadOnBothCurves) {
  for (const Curve& curve : {kP256, kP224}) {
    args.curve_type = curve.curve_type;
    // 921600 gives control word 0xA400. A pullup_qspi of 2 still sets the head bit to 1 and is
    // logged as given.
    args.agbaud = 921600;
    args.pullup_qspi = 2;
    const Bytes body = PatternBytes(5000);
    auto info = Record({"agentboot", OBMIDENTIFIER}, body);
    testing::LogCapture capture;
    ASSERT_EQ(info->GenAgImghd(args), 0);
    const auto head = info->imghd();
    // The body digest follows the curve, yet the SHA-224 flag stays 0 on both curves.
    Bytes body_digest = Sha(curve.width == 28 ? ShaKind::Sha224 : ShaKind::Sha256, body);
    body_digest.resize(32, 0);
    EXPECT_EQ(head->imgbody.hashv, body_digest);
    EXPECT_EQ(head->reserved0.get_is_sha224(), 0) << "the agent head never sets the SHA-224 bit";
    EXPECT_EQ(head->reserved0.byte0_bit0_pullup_qspi, 1);
    EXPECT_EQ(head->ctlinfo.baudratectrl, 0xA400);
    EXPECT_EQ(head->imgbody.burnaddr, 0u);
    EXPECT_EQ(head->ctlinfo.hashtype, 0xDD);
    EXPECT_TRUE(capture.Contains("pullup_qspi 2"));
    EXPECT_EQ(info->GetGenImgHdFlag(), 0);

    // Record set imgid to OBMIDENTIFIER. With DKBIDENTIFIER instead, the baud word comes out 0.
    args.imgid = DKBIDENTIFIER;
    ASSERT_EQ(info->GenAgImgHdBuf(args), 0);
    EXPECT_EQ(info->imghd()->ctlinfo.baudratectrl, 0) << "baud only for the agent identifier";
  }
}

TEST_F(HeadSignTest, KeyTestsAndTheirWarnings) {
  const std::string present = dir.Write("present.pem", Bytes{1});
  const std::string missing = dir.File("missing.pem");
  std::filesystem::create_directory(dir.File("folder"));
  const std::string folder = dir.File("folder");
  const struct {
    const char* what;
    bool bootloader;
    int64_t use_key_union;
    std::optional<std::string> union_file;
    std::string pub, priv;
    int result;
    std::vector<std::string> warnings;
  } cases[] = {
      {"sys union present", false, 1, present, "", "", 1, {}},
      {"sys union empty", false, 1, "", "", "", 0, {" !!!!!warning sys key file  does not exist!!!!!"}},
      {"sys union folder", false, 1, folder, "", "", 0, {" !!!!!warning sys key file " + folder + " does not exist!!!!!"}},
      {"sys separate both", false, 0, {}, present, present, 1, {}},
      {"sys private missing", false, 0, {}, present, missing, 0,
       {" !!!!!warning sys private key file " + missing + " does not exist!!!!!"}},
      {"sys both empty", false, 0, {}, "", "", 0, {}},
      {"sys folder", false, 0, {}, folder, folder, 0, {}},
      {"bl private missing", true, 0, {}, present, missing, 0, {}},
      {"bl both missing", true, 0, {}, missing, missing, 0,
       {" !!!!!warning bl public key file " + missing + " does not exist!!!!!",
        " !!!!!warning bl private key file " + missing + " does not exist!!!!!"}},
      {"bl union missing", true, 1, missing, "", "", 0, {" !!!!!warning bl key file " + missing + " does not exist!!!!!"}},
  };
  // The result is 1 only where the union file, or both separate files, exist as regular files. A
  // missing system private file warns, but the bootloader warns only when both separate files are
  // missing. Separate paths that are empty or folders give 0 with no warning, while an empty or
  // folder union path does warn.
  for (const auto& c : cases) {
    Args key_args;
    key_args.use_key_union = c.use_key_union;
    (c.bootloader ? key_args.keyfilebl : key_args.keyfile) = c.union_file;
    (c.bootloader ? key_args.pubkeyfilebl : key_args.pubkeyfile) = c.pub;
    (c.bootloader ? key_args.privkeyfilebl : key_args.privkeyfile) = c.priv;
    testing::LogCapture capture;
    ImageInfo info;
    EXPECT_EQ(c.bootloader ? info.IsBlKeyExist(key_args) : info.IsSysKeyExist(key_args), c.result) << c.what;
    // Texts("Image") must match the list exactly, so an extra or reordered warning fails the case.
    EXPECT_EQ(capture.Texts("Image"), c.warnings) << c.what;
  }
}

TEST_F(HeadSignTest, UnionKeyFileSignsAndLogsInOrderWithoutKeyMaterial) {
  UseKeys(kP256);
  args.use_key_union = 1;
  // The union file is the private PEM written by UseKeys, and the signature must verify under the
  // matching public file.
  args.keyfile = args.privkeyfile;
  auto info = Record(kSystem, PatternBytes(100));
  testing::LogCapture capture;
  ASSERT_EQ(info->GenImgHdBuf(args), 0);
  ExpectSoundHead(*info->imghd(), PatternBytes(100), kP256, args.pubkeyfile);
  std::vector<std::string> info_lines;
  // The first 20 characters of each Info line must appear in this order: body digest, signing,
  // head digest. PRIVATE appears in PEM private-key headers, so no log text may contain it.
  for (const auto& record : capture.Records())
    if (record.level == pelisk::Level::Info) info_lines.push_back(record.text.substr(0, 20));
  EXPECT_EQ(info_lines, (std::vector<std::string>{"Update Image Body Ha", "GenImgHdBuf ECC Sign", "Update Image Head Ha"}));
  for (const std::string& text : capture.Texts()) EXPECT_EQ(text.find("PRIVATE"), std::string::npos) << text;
}

TEST_F(HeadSignTest, KeyOnAnotherCurveIsRefused) {
  UseKeys(kP224);
  args.curve_type = "curve_256";
  auto info = Record(kSystem, PatternBytes(100));
  const auto before = info->imghd();
  // P-224 keys under curve_256 throw invalid_argument, and so does unknown curve text while a key
  // is present. Neither replaces the head.
  EXPECT_THROW(info->GenImgHdBuf(args), std::invalid_argument);
  EXPECT_EQ(info->imghd(), before);

  args.curve_type = "curve_999";
  try {
    info->GenImgHdBuf(args);
    FAIL();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "curve_type curve_999 not match ");
  }
  EXPECT_EQ(info->imghd(), before);

  args.privkeyfile = dir.File("none.pem");  // no key: an unknown curve text only means SHA-256
  ASSERT_EQ(info->GenImgHdBuf(args), 0);
  ExpectSoundHead(*info->imghd(), PatternBytes(100), kP256, "");
}

TEST_F(HeadSignTest, SigningTwiceChangesOnlySignatureAndHeadDigest) {
  UseKeys(kP256);
  auto info = Record(kBootloader, PatternBytes(2000));
  ASSERT_EQ(info->GenImgHdBuf(args), 0);
  const Bytes first = info->imghd()->to_bytes();
  ASSERT_EQ(info->GenImgHdBuf(args), 0);
  const Bytes second = info->imghd()->to_bytes();
  // Each signing gives a new signature, so bytes 128 to 191 and the head digest at 32 to 63
  // change. Bytes 0 to 31, 64 to 127 and 192 onward stay the same.
  EXPECT_NE(Bytes(first.begin() + 128, first.begin() + 192), Bytes(second.begin() + 128, second.begin() + 192));
  EXPECT_NE(Bytes(first.begin() + 32, first.begin() + 64), Bytes(second.begin() + 32, second.begin() + 64));
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 32), Bytes(second.begin(), second.begin() + 32));
  EXPECT_EQ(Bytes(first.begin() + 64, first.begin() + 128), Bytes(second.begin() + 64, second.begin() + 128));
  EXPECT_EQ(Bytes(first.begin() + 192, first.end()), Bytes(second.begin() + 192, second.end()));
}

TEST_F(HeadSignTest, BurnAddressSources) {
  const struct {
    Kind kind;
    std::optional<int64_t> burnaddr;
    uint32_t expected;
  } cases[] = {
      {kSystem, std::nullopt, 0x21000}, {kSystem, 0, 0},       {kBootloader, std::nullopt, 0x10000},
      {kCpSystem, std::nullopt, 0},     {kFlex, 0x1F000, 0x1F000},
  };
  // An unset burnaddr takes the default for its kind, which is 0 for cp_system. An explicit 0
  // overrides the system default.
  for (const auto& c : cases) {
    auto info = Record(c.kind, PatternBytes(10));
    args.burnaddr = c.burnaddr;
    ASSERT_EQ(info->GenImgHdBuf(args), 0);
    EXPECT_EQ(info->imghd()->imgbody.burnaddr, c.expected) << c.kind.imgtype;
  }
  // 1 << 32 does not fit the 32-bit field, so generation throws overflow_error.
  args.burnaddr = int64_t(1) << 32;
  auto info = Record(kSystem, PatternBytes(10));
  EXPECT_THROW(info->GenImgHdBuf(args), std::overflow_error);
}

TEST_F(HeadSignTest, BootloaderPayloadIsCoveredByTheHeadDigest) {
  UseKeys(kP256);
  args.gpppkg = 1;
  // With gpppkg 1, the 48-byte payload set through gannick grows the head to 272 + 48 bytes.
  // ExpectSoundHead digests the full to_bytes, which shows the payload is covered.
  gannick::SetGppPayload(PatternBytes(48, 9));
  auto info = Record(kBootloader, PatternBytes(100));
  const int ret = info->GenImgHdBuf(args);
  // The shared payload is cleared before the assertion, so a failure cannot leak it into later
  // tests.
  gannick::SetGppPayload({});
  ASSERT_EQ(ret, 0);
  const auto head = info->imghd();
  EXPECT_EQ(head->lenth(), 272u + 48u);
  ExpectSoundHead(*head, PatternBytes(100), kP256, args.pubkeyfilebl);
}

TEST_F(HeadSignTest, MissingOrUnreadableBodyKeepsThePreviousHead) {
  auto info = Record(kSystem, PatternBytes(10));
  ASSERT_EQ(info->GenImgHdBuf(args), 0);
  const auto before = info->imghd();
  testing::LogCapture capture;
  // A removed body and a body path that is a folder both give FileNotExistErr. The first failure
  // logs one Image line and the folder case adds none; the head object is kept throughout.
  std::filesystem::remove(info->bodypath());
  EXPECT_EQ(info->GenImgHdBuf(args), tarvel::FileNotExistErr);
  EXPECT_EQ(capture.Texts("Image").size(), 1u);
  std::filesystem::create_directory(info->bodypath());
  EXPECT_EQ(info->GenImgHdBuf(args), tarvel::FileNotExistErr);
  EXPECT_EQ(capture.Texts("Image").size(), 1u);
  EXPECT_EQ(info->imghd(), before);
}

// Each generation signs with the key it loaded itself, even with no lock around it.
TEST_F(HeadSignTest, ConcurrentSigningUsesEachLinesOwnKey) {
  struct Line {
    std::string priv, pub;
    std::shared_ptr<ImageInfo> info;
    Args args;
  };
  std::vector<Line> lines(4);
  // Even-numbered lines use P-256 keys and odd ones P-224, each with its own key files and body.
  for (size_t i = 0; i < lines.size(); ++i) {
    Line& line = lines[i];
    line.priv = dir.File(Format("k%zu.pem", i));
    line.pub = dir.File(Format("k%zu.pub", i));
    testing::WriteEcKeyPair(i % 2 ? "P-224" : "P-256", line.priv, line.pub);
    // Record writes system.bin, which every line shares, so InitInfo is called again with a body
    // file for this line.
    line.info = Record(kSystem, PatternBytes(3000, uint8_t(i)));
    Args init;
    init.bodypath = dir.Write(Format("body%zu.bin", i), PatternBytes(3000, uint8_t(i)));
    line.info->InitInfo(init, "system");
    // Each line copies the fixture args before changing curve and keys, so the threads share no
    // Args.
    line.args = args;
    line.args.curve_type = i % 2 ? "curve_224" : "curve_256";
    line.args.privkeyfile = line.priv;
    line.args.pubkeyfile = line.pub;
  }
  std::vector<std::thread> threads;
  std::vector<int> verified(lines.size(), 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    threads.emplace_back([&, i] {
      const Curve& curve = i % 2 ? kP224 : kP256;
      for (int round = 0; round < 10; ++round) {
        // A failed generation ends the thread early, which leaves its count below 10.
        if (lines[i].info->GenImgHdBuf(lines[i].args) != 0) return;
        const auto head = lines[i].info->imghd();
        // Each thread writes only its own slot of verified, so the vector needs no lock.
        verified[i] += testing::VerifyLittleEndianSignature(
            lines[i].pub, ByteView(head->imgbody.hashv).first(curve.width), head->imgbody.ecdsasign, curve.width);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(verified, std::vector<int>(lines.size(), 10));
}

}  // namespace
}  // namespace flash
