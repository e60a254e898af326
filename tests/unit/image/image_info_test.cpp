#include "image/image_info.h"

#include <gtest/gtest.h>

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
  for (const auto& c : cases) {
    ImageInfo fresh;
    fresh.UpdateID(c.type);
    EXPECT_EQ(fresh.imgid(), c.id) << c.type;
  }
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
  EXPECT_EQ(info.GetTotalSize(), 372);

  testing::LogCapture capture;
  args.bodypath = dir.File("missing.bin");
  ImageInfo missing;
  missing.InitInfo(args, "system");
  EXPECT_EQ(missing.GetTotalSize(), 0);
  EXPECT_EQ(capture.Texts("Image"),
            std::vector<std::string>{"GetImageSize failed, src bin body path: " + args.bodypath + " does not exist"});
}

}  // namespace
}  // namespace flash
