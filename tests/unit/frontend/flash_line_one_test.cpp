// The registry's line object: its log module, its hooks into the registry and its size
// snapshot.
#include <gtest/gtest.h>

#include "frontend/flash_line_one.h"
#include "registry_fixture.h"
#include "support/temp_dir.h"

namespace flash::frontend::testing {
namespace {

using FlashLineOneTest = RegistryFixture;

// A line built with number 12 gives every name "Thread12". A line that has not burned reports
// StatTypeEnd, zero for both size snapshots and no AT reset reply.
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
  // With no arguments installed in the registry, the snapshot has no configuration to read. It
  // returns nullopt and logs the failure, and the detection mode reads 0.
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
  // Installing the arguments in the registry is what the line reads from, so the detection mode
  // and the snapshot now follow this record.
  registry_.InstallArgs(std::make_shared<const Args>(args));
  EXPECT_EQ(line.GetDetectPara(), 2);
  // Worked: the bootloader body is 100 and the system body is 300, which makes 400. That grows by
  // one 272-byte head for each of the two images, giving 944. The 10-byte agent is not counted,
  // and cp_sysskip 1 leaves no CP system image. Both the total and the batch figure keep that
  // value.
  EXPECT_EQ(line.UpdateDldSnap("burn"), 400 + 2 * 272);
  EXPECT_EQ(line.TotalSize(), 400 + 2 * 272);
  EXPECT_EQ(line.BatchTotalSize(), 400 + 2 * 272);
}

TEST_F(FlashLineOneTest, TheLineIsGivenTheRegistrysImageLock) {
  FlashLineOne line(registry_, 1);
  // Both lock pairs act on the registry's own tImageLock, so try_lock from the test fails while
  // either is held. After the unlock the test takes the lock and then releases it.
  line.CallChildImageLock();
  EXPECT_FALSE(registry_.tImageLock.try_lock());
  line.CallChildImageUnLock();
  line.ImageLock();
  EXPECT_FALSE(registry_.tImageLock.try_lock());
  line.ImageUnLock();
  EXPECT_TRUE(registry_.tImageLock.try_lock());
  registry_.tImageLock.unlock();
}

TEST_F(FlashLineOneTest, TheLineTellsAnExternalResetTheRegistrysConfigurationFile) {
  std::optional<std::string> top;
  // The registry keeps the reader rather than its value, so each TopCfgFile call sees the current
  // contents of `top`.
  ProductLine registry(log_mgr_, images_, [&] { return top; });
  FlashLineOne line(registry, 1);
  EXPECT_EQ(line.TopCfgFile(), std::nullopt);
  top = "/srv/line one/config.ini";
  EXPECT_EQ(line.TopCfgFile(), top);
  // Without a reader the registry's lines have no file to pass on.
  FlashLineOne bare(registry_, 2);
  EXPECT_EQ(bare.TopCfgFile(), std::nullopt);}

}  // namespace
}  // namespace flash::frontend::testing
