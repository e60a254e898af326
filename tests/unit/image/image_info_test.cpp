/*
 * Checks the ImageInfo record on its own: its defaults, how storage type strings and image types
 * become flags and identifiers, how InitInfo trims paths, the download-state setters, the total
 * size read from the body file, and that swapping the head while other threads read it never
 * exposes a mixed head.
 */
#include "image/image_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/args.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace flash {
namespace {

TEST(ImageInfo, NewRecord) {
  ImageInfo info;
  EXPECT_EQ(info.imgtype(), "Normal");
  EXPECT_EQ(info.imgid(), 0u);
  EXPECT_EQ(info.size(), 0);
  EXPECT_EQ(info.GetLoadImgFlag(), 0);
  EXPECT_EQ(info.GetGenImgHdFlag(), 0);
  EXPECT_EQ(info.bodypath(), "");
  EXPECT_EQ(info.GetOptStorTypeStr(), "");
  EXPECT_EQ(info.imghd()->to_bytes(), ImageHead().to_bytes());
  EXPECT_EQ(info.loaded(), nullptr);
}

TEST(ImageInfo, StorageTypes) {
  const struct {
    const char* type;
    int ap, cp;
  } cases[] = {{"ap_flash", 1, 0}, {"", 1, 0}, {"cp_flash", 0, 1}, {"AP_FLASH", 0, 0}, {"nand", 0, 0}};
  for (const auto& c : cases) {
    ImageInfo info;
    info.SetOptStorTypeStr(c.type);
    EXPECT_EQ(info.IsOptStorTypeForAP(), c.ap) << c.type;
    EXPECT_EQ(info.IsOptStorTypeForCP(), c.cp) << c.type;
  }
}

TEST(ImageInfo, UpdateID) {
  const struct {
    const char* type;
    uint32_t id;
  } cases[] = {{"agentboot", OBMIDENTIFIER}, {"bootloader", OBMIDENTIFIER}, {"system", DKBIDENTIFIER},
               {"cp_system", CPBIDENTIFIER}, {"flexfile0", FLEXIDENTIFIER}, {"flexfileX", FLEXIDENTIFIER},
               {"flexfile", 0},              {"Normal", 0},                 {"System", 0}};
  // Only exact lowercase names map; "flexfile" needs at least one more character to count as a
  // flex image, and "System" stays 0.
  for (const auto& c : cases) {
    ImageInfo fresh;
    fresh.UpdateID(c.type);
    EXPECT_EQ(fresh.imgid(), c.id) << c.type;
  }
  // A fresh record per case above matters: on a reused record an unknown type leaves the earlier
  // identifier in place.
  ImageInfo info;
  info.UpdateID("system");
  info.UpdateID("flexfile");  // an unknown type keeps the identifier
  EXPECT_EQ(info.imgid(), DKBIDENTIFIER);
}

TEST(ImageInfo, InitInfoStripsPaths) {
  const struct {
    const char* headpath;
    const char* stored;
    int headcfgsrc;
  } cases[] = {{"  \t ", "", 0}, {"", "", 0}, {"  head.bin\n", "head.bin", 1}};
  // A head path that is empty after trimming is stored as "" with headcfgsrc 0; one that survives
  // trimming, "  head.bin\n" becoming "head.bin", gives headcfgsrc 1.
  for (const auto& c : cases) {
    Args args;
    args.headpath = c.headpath;
    args.bodypath = " body.bin ";
    ImageInfo info;
    info.InitInfo(args, "system");
    EXPECT_EQ(info.headpath(), c.stored);
    EXPECT_EQ(info.headcfgsrc(), c.headcfgsrc);
    EXPECT_EQ(info.bodypath(), "body.bin");
    EXPECT_EQ(info.imgtype(), "system");
    EXPECT_EQ(info.imgid(), DKBIDENTIFIER);
  }
}

TEST(ImageInfo, DownloadStates) {
  ImageInfo info;
  // SetDLDSkip keeps the error value 5 from SetDLDFail; only SetDLDIdle clears it to 0.
  info.SetDLDFail(5);
  info.SetDLDSkip();
  EXPECT_EQ(info.dldstate(), ImageInfo::dldskip);
  EXPECT_EQ(info.dlderrval(), 5);
  info.SetDLDIdle();
  EXPECT_EQ(info.dldstate(), ImageInfo::dldidle);
  EXPECT_EQ(info.dlderrval(), 0);
  info.SetDLDState(42);
  info.SetDLDStart();
  EXPECT_EQ(info.dldstate(), ImageInfo::dldstart);
  info.SetDLDSuccess();
  EXPECT_EQ(info.dldstate(), ImageInfo::dldsuccess);
  info.ResetDLD();
  EXPECT_EQ(info.dldstate(), 0);
}

TEST(ImageInfo, TotalSize) {
  testing::TempDir dir;
  Args args;
  args.bodypath = dir.Write("body.bin", Bytes(100, 1));
  ImageInfo info;
  info.InitInfo(args, "system");
  // 372 is the 272-byte default head plus the 100-byte body, counted before anything is loaded.
  EXPECT_EQ(info.GetTotalSize(), 372);

  testing::LogCapture capture;
  args.bodypath = dir.File("missing.bin");
  ImageInfo missing;
  missing.InitInfo(args, "system");
  // A missing body gives 0, not an error code, plus one log line under the Image tag.
  EXPECT_EQ(missing.GetTotalSize(), 0);
  EXPECT_EQ(capture.Texts("Image"),
            std::vector<std::string>{"GetImageSize failed, src bin body path: " + args.bodypath + " does not exist"});
}

// Lines reading the head while another replaces it always see one whole head or the other.
TEST(ImageInfo, HeadReplacedWhileReadIsSeenWhole) {
  ImageInfo info;
  ImageHead first, second;
  first.imgbody.burnaddr = 0x1000;
  second.imgbody.burnaddr = 0x2000;
  // The second head is 64 bytes longer, so bytes taken half from each head would match neither
  // serialization.
  second.gpppkg = Bytes(64, 0x77);
  second.reservearea.ReservedAreaId = WTPRESERVEDAREAID;
  second.reservearea.ReservedAreaSize = 64;
  const Bytes first_bytes = first.to_bytes(), second_bytes = second.to_bytes();
  info.SetImghd(first);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        const auto head = info.imghd();
        const Bytes bytes = head->to_bytes();
        if (bytes != first_bytes && bytes != second_bytes) ++torn;
      }
    });
  }
  for (int round = 0; round < 2000; ++round) info.SetImghd(round % 2 ? first : second);
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace flash
