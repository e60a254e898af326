// The registry's line object: its log module, its hooks into the registry and its size
// snapshot.
#include <gtest/gtest.h>

#include "frontend/flash_line_one.h"
#include "registry_fixture.h"
#include "support/temp_dir.h"

namespace flash::frontend::testing {
namespace {

using FlashLineOneTest = RegistryFixture;

TEST_F(FlashLineOneTest, ALineNamesItsPartsAfterItsNumberAndStartsIdle) {
  FlashLineOne line(registry_, 12);
  EXPECT_EQ(line.ModName(), "Thread12");
  EXPECT_EQ(line.LineModName(), "Thread12");
  EXPECT_EQ(line.tLineControl.ModName, "Thread12");
  EXPECT_EQ(line.GetStat(), ProductionLine::StatTypeEnd);
  EXPECT_EQ(line.TotalSize(), 0);
  EXPECT_EQ(line.BatchTotalSize(), 0);
  EXPECT_EQ(line.ATResetRsp(), std::nullopt);
}

TEST_F(FlashLineOneTest, TheSnapshotAndTheDetectionModeFollowTheActiveRecord) {
  FlashLineOne line(registry_, 1);
  EXPECT_EQ(line.UpdateDldSnap("burn"), std::nullopt);
  EXPECT_TRUE(logs_.Contains("UpdateDLDSnap fail, config para not exist"));
  EXPECT_EQ(line.GetDetectPara(), 0);

  flash::testing::TempDir dir;
  Args args;
  args.ag_biname = dir.Write("ag.bin", Bytes(10, 1));
  args.bl_biname = dir.Write("bl.bin", Bytes(100, 2));
  args.sys_biname = dir.Write("sys.bin", Bytes(300, 3));
  args.cp_sysskip = 1;
  args.detect = 2;
  ASSERT_EQ(images_.InitLoadImgInfo(args), 0);
  registry_.InstallArgs(std::make_shared<const Args>(args));
  EXPECT_EQ(line.GetDetectPara(), 2);
  EXPECT_EQ(line.UpdateDldSnap("burn"), 400 + 2 * 272);
  EXPECT_EQ(line.TotalSize(), 400 + 2 * 272);
  EXPECT_EQ(line.BatchTotalSize(), 400 + 2 * 272);
}

TEST_F(FlashLineOneTest, TheImageHooksTakeTheRegistrysImageLock) {
  FlashLineOne line(registry_, 1);
  {
    ImageLockScope scope(line);
    EXPECT_FALSE(registry_.tImageLock.try_lock());
  }
  EXPECT_TRUE(registry_.tImageLock.try_lock());
  registry_.tImageLock.unlock();
}

}  // namespace
}  // namespace flash::frontend::testing
