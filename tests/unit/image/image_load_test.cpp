/*
 * Checks how an ImageInfo reads its body (and, for LoadImageFile, its head) from disk, checks the
 * body against the digest in the head, and installs the result as one loaded image. Each test
 * builds a record through the fixture's Record and a matching head through HeadFor, then calls
 * LoadImage, LoadImageFile, VerifyImage or GenImgHdBuf with the fixture's Args. The tests show
 * that a failed load or parse leaves the earlier image, size and head as they were, and that a
 * loaded image keeps splitting at its own head's length.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "common/args.h"
#include "common/sha.h"
#include "image/image_info.h"
#include "support/fifo.h"
#include "support/log_capture.h"
#include "support/pattern_bytes.h"
#include "support/temp_dir.h"

namespace flash {
namespace {

using testing::PatternBytes;

// A SHA-224 digest is 28 bytes, so resize pads it with 4 zeros to fill 32 bytes, matching what
// ShaBytesOverWrite produces below.
ImageHead HeadFor(const Bytes& body, bool is224) {
  ImageHead head;
  Bytes digest = Sha(is224 ? ShaKind::Sha224 : ShaKind::Sha256, body);
  digest.resize(32, 0);
  head.imgbody.SetHashValue(digest);
  head.imgbody.imagesize = uint32_t(body.size());
  return head;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  Append(out, b);
  return out;
}

class LoadImageTest : public ::testing::Test {
 protected:
  // The record's paths come from its own Args; the fixture's `args`, which the tests change per
  // case, is only passed to the load calls.
  std::shared_ptr<ImageInfo> Record(const std::string& bodypath, const std::string& headpath = "") {
    Args init;
    init.bodypath = bodypath;
    init.headpath = headpath;
    auto info = std::make_shared<ImageInfo>();
    info->InitInfo(init, "system");
    return info;
  }
  testing::TempDir dir;
  Args args;
};

TEST_F(LoadImageTest, LoadsHeadAndBodyAndSetsTheFlag) {
  // The lengths are 0, 1000 and 3 MiB; each round writes body.bin again and uses a fresh record.
  for (size_t length : {size_t(0), size_t(1000), size_t(3) << 20}) {
    const Bytes body = PatternBytes(length);
    auto info = Record(dir.Write("body.bin", body));
    info->SetImghd(HeadFor(body, false));
    ASSERT_EQ(info->LoadImage(args), 0) << length;
    EXPECT_EQ(info->GetLoadImgFlag(), 1);
    // Size is the 272-byte head plus the body, e.g. 1272 for 1000 bytes, and totalsize agrees once
    // loaded.
    EXPECT_EQ(info->size(), int64_t(272 + length));
    EXPECT_EQ(info->totalsize(), info->size());
    const auto image = info->loaded();
    EXPECT_EQ(Bytes(image->data().begin(), image->data().end()), Concat(info->imghd()->to_bytes(), body));
    EXPECT_EQ(image->head_length(), 272u);
    EXPECT_EQ(info->VerifyImage(args), 0);
  }
}

TEST_F(LoadImageTest, DigestFollowsTheConfiguredCurve) {
  const Bytes body = PatternBytes(500);
  auto info = Record(dir.Write("body.bin", body));
  info->SetImghd(HeadFor(body, true));
  testing::LogCapture capture;
  args.curve_type = "curve_256";
  // With curve_256 the head's SHA-224 digest does not match, so the load fails with two log lines
  // and leaves the flag, image and size unset; the same head passes under curve_224.
  EXPECT_EQ(info->LoadImage(args), tarvel::InvalidBodyKeyHashError);
  EXPECT_EQ(capture.Texts("Image").size(), 2u);
  EXPECT_EQ(info->GetLoadImgFlag(), 0);
  EXPECT_EQ(info->loaded(), nullptr) << "unverified bytes are never installed";
  EXPECT_EQ(info->size(), 0);
  args.curve_type = "curve_224";
  EXPECT_EQ(info->LoadImage(args), 0);
}

TEST_F(LoadImageTest, MissingOrUnreadableBody) {
  testing::LogCapture capture;
  auto missing = Record(dir.File("none.bin"));
  // A missing file logs one line; a directory below gives the same code but logs nothing.
  EXPECT_EQ(missing->LoadImage(args), tarvel::FileNotExistErr);
  EXPECT_EQ(capture.Texts("Image"),
            std::vector<std::string>{"LoadImage failed, src bin body path: " + dir.File("none.bin") + " does not exist"});
  capture.Clear();
  std::filesystem::create_directory(dir.File("folder"));
  auto folder = Record(dir.File("folder"));
  EXPECT_EQ(folder->LoadImage(args), tarvel::FileNotExistErr);
  EXPECT_TRUE(capture.Texts("Image").empty());
  EXPECT_EQ(folder->loaded(), nullptr);
}

// A FIFO where the body should be fails at once, for a load and for a head generated from it,
// instead of waiting for a writer and then taking whatever it wrote (often nothing).
TEST_F(LoadImageTest, FifoBodyFailsAtOnce) {
  auto info = Record(testing::MakeFifo(dir.File("body.fifo")));
  info->SetImghd(HeadFor(Bytes{}, false));
  EXPECT_EQ(testing::ReturnsAtOnce(info->bodypath(), [&] { return info->LoadImage(args); }),
            tarvel::FileNotExistErr);
  EXPECT_EQ(info->loaded(), nullptr);
  const auto head = info->imghd();
  args.imgid = DKBIDENTIFIER;
  EXPECT_EQ(testing::ReturnsAtOnce(info->bodypath(), [&] { return info->GenImgHdBuf(args); }),
            tarvel::FileNotExistErr);
  // Comparing pointers shows the failed GenImgHdBuf put no new head object in place.
  EXPECT_EQ(info->imghd(), head);
}

// A failed load keeps the image loaded before it, whole.
TEST_F(LoadImageTest, FailedLoadKeepsThePreviousImage) {
  const Bytes body = PatternBytes(300);
  const std::string path = dir.Write("body.bin", body);
  auto info = Record(path);
  info->SetImghd(HeadFor(body, false));
  ASSERT_EQ(info->LoadImage(args), 0);
  const auto before = info->loaded();
  dir.Write("body.bin", PatternBytes(301));
  // The 301-byte body no longer matches the head's digest, so the earlier image and its size, 272
  // + 300 = 572, stay.
  EXPECT_EQ(info->LoadImage(args), tarvel::InvalidBodyKeyHashError);
  EXPECT_EQ(info->loaded(), before);
  EXPECT_EQ(info->size(), 572);
}

// The bytes split where their own head ends, whatever head the record holds later.
TEST_F(LoadImageTest, SplitStaysWithTheLoadedBytes) {
  const Bytes body = PatternBytes(4000);
  auto info = Record(dir.Write("body.bin", body));
  info->SetImghd(HeadFor(body, false));
  ASSERT_EQ(info->LoadImage(args), 0);
  const auto image = info->loaded();

  ImageHead longer = HeadFor(body, false);
  longer.gpppkg = Bytes(40, 0xEE);
  longer.reservearea.ReservedAreaId = WTPRESERVEDAREAID;
  longer.reservearea.ReservedAreaSize = 40;
  info->SetImghd(longer);
  // 312 is 272 plus the 40-byte gpppkg, yet the loaded image still splits at 272 and verifies.
  EXPECT_EQ(info->imghd()->lenth(), 312u);
  EXPECT_EQ(image->head_length(), 272u);
  EXPECT_EQ(Bytes(image->BodyBytes().begin(), image->BodyBytes().end()), body);
  EXPECT_EQ(image->head().lenth(), 272u);
  EXPECT_EQ(info->VerifyImage(args), 0);
}

TEST_F(LoadImageTest, RefusesBodiesOf4GiBWithoutReadingThem) {
  const std::string path = dir.File("huge.bin");
  // resize_file makes the file 2^32 bytes, one more than a uint32_t imagesize can hold; the load
  // is refused with one log line.
  std::filesystem::resize_file(dir.Write("huge.bin", Bytes{}), uint64_t(1) << 32);
  auto info = Record(path);
  testing::LogCapture capture;
  EXPECT_EQ(info->LoadImage(args), tarvel::ImageSizeErr);
  EXPECT_EQ(info->loaded(), nullptr);
  EXPECT_EQ(capture.Texts("Image").size(), 1u);
}

// A file whose contents do not match its reported size (here a /proc file that reports 0)
// fails instead of loading whatever came.
TEST_F(LoadImageTest, FileThatDiffersFromItsSizeFails) {
  // This file reports size 0 but yields text when read, so the load throws instead of returning a
  // code.
  auto info = Record("/proc/self/status");
  EXPECT_THROW(info->LoadImage(args), std::runtime_error);
  EXPECT_EQ(info->loaded(), nullptr);
}

TEST_F(LoadImageTest, LoadImageFile) {
  const Bytes body = PatternBytes(700);
  const std::string bodypath = dir.Write("body.bin", body);
  testing::LogCapture capture;
  auto no_head = Record(bodypath, dir.File("head.bin"));
  EXPECT_EQ(no_head->LoadImageFile(args), tarvel::FileNotExistErr);
  EXPECT_EQ(capture.Texts("Image"),
            std::vector<std::string>{"LoadImageFile failed, head path: " + dir.File("head.bin") + " does not exist"});

  ImageHead head = HeadFor(body, false);
  head.imgbody.burnaddr = 0x4321;
  const Bytes head_bytes = head.to_bytes();
  auto info = Record(bodypath, dir.Write("head.bin", head_bytes));
  // The head comes from head.bin, as burnaddr 0x4321 shows; the loaded bytes are that head plus
  // the body, but the load flag stays 0, unlike after LoadImage.
  EXPECT_EQ(info->LoadImageFile(args), 0);
  EXPECT_EQ(info->imghd()->imgbody.burnaddr, 0x4321u);
  EXPECT_EQ(info->GetLoadImgFlag(), 0);
  EXPECT_EQ(Bytes(info->loaded()->data().begin(), info->loaded()->data().end()), Concat(head_bytes, body));

  dir.Write("head.bin", Bytes(head_bytes.begin(), head_bytes.begin() + 200));
  // A 200-byte head file is too short to parse: the call throws out_of_range and the earlier head
  // stays.
  EXPECT_THROW(info->LoadImageFile(args), std::out_of_range);
  EXPECT_EQ(info->imghd()->imgbody.burnaddr, 0x4321u) << "a failed parse keeps the head";
}

TEST_F(LoadImageTest, ReCfgBodyPath) {
  auto info = Record(dir.Write("a.bin", PatternBytes(1)));
  testing::LogCapture capture;
  // A missing path logs and keeps the old body path; an existing one replaces it.
  EXPECT_EQ(info->ReCfgBodyPath(dir.File("b.bin")), tarvel::FileNotExistErr);
  EXPECT_TRUE(capture.Contains("ReConfigBodyPapth failed,  body path: " + dir.File("b.bin") + " does not exist"));
  EXPECT_EQ(info->bodypath(), dir.File("a.bin"));
  dir.Write("b.bin", PatternBytes(1));
  EXPECT_EQ(info->ReCfgBodyPath(dir.File("b.bin")), 0);
  EXPECT_EQ(info->bodypath(), dir.File("b.bin"));
}

TEST(ImageInfoSha, ShaBytesOverWrite) {
  // Flag 1 pads a 28-byte digest with 4 zeros to 32 bytes, flag 0 passes bytes through, and flag 1
  // on 32 bytes throws invalid_argument.
  EXPECT_EQ(ImageInfo::ShaBytesOverWrite(Bytes(28, 3), 1), Concat(Bytes(28, 3), Bytes(4, 0)));
  EXPECT_EQ(ImageInfo::ShaBytesOverWrite(Bytes(5, 3), 0), Bytes(5, 3));
  try {
    ImageInfo::ShaBytesOverWrite(Bytes(32, 1), 1);
    FAIL();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "imgbd sha_bytes 32 not match 224");
  }
}

}  // namespace
}  // namespace flash
