// The size snapshot of a burn and the host's status queries.
#include <gtest/gtest.h>

#include "registry_fixture.h"
#include "common/tarvel.h"
#include "support/row_names.h"
#include "support/temp_dir.h"

namespace flash::frontend::testing {
namespace {

// Each image a snapshot counts adds this to its body size.
constexpr int64_t kHead = 272;  // every entry's fresh head

// An entry of `imgtype` whose body file holds `body` bytes.
ImageEntry Entry(const flash::testing::TempDir& dir, const std::string& imgtype, size_t body) {
  // Writes `body` bytes of 0x5a to `<imgtype>.bin` and builds an entry of that type on it, so its
  // body size is `body`.
  Args args;
  args.bodypath = dir.Write(imgtype + ".bin", Bytes(body, 0x5a));
  auto entry = std::make_shared<ImageInfo>();
  entry->InitInfo(args, imgtype);
  return entry;
}

// One snapshot case: the command word, the skip flags and storage list of the active record, and
// whether null slots are added. It also holds the expected body sums and counted-image numbers for
// the total and batch figures.
struct SnapRow {
  const char* name;
  const char* cmd;
  int64_t blskip, sysskip, cp_sysskip;
  const char* opt_storage_list;
  bool empty_entries;
  int64_t total, batch;  // in bodies; each counted image adds kHead too
  // Number of images counted in each figure; each one adds kHead.
  int heads_total, heads_batch;
};

class DldSnapTest : public ::testing::TestWithParam<SnapRow> {};

// Bodies: bootloader 100, system 300, cp_system 50, one flexible image 20; the agent 1000
// is never counted.
TEST_P(DldSnapTest, CountsTheImagesTheBurnWillSend) {
  const SnapRow& row = GetParam();
  flash::testing::TempDir dir;
  ImageTables tables;
  tables.imglist = {Entry(dir, "agentboot", 1000), Entry(dir, "bootloader", 100), Entry(dir, "system", 300),
                    Entry(dir, "cp_system", 50)};
  tables.fleximglist = {Entry(dir, "flexfile0", 20)};
  if (row.empty_entries) {
    // Null slots go after the agent and at the end of the flexible list. The empty-entries row
    // expects the same sums as plain burn, so null slots count for nothing.
    tables.imglist.insert(tables.imglist.begin() + 1, nullptr);
    tables.fleximglist.push_back(nullptr);
  }
  Args active;
  active.blskip = row.blskip;
  active.sysskip = row.sysskip;
  active.cp_sysskip = row.cp_sysskip;
  active.opt_storage_list = row.opt_storage_list;
  // The agent entry at the table's front is in every row's table, yet no expected sum includes its
  // 1000 bytes.
  const DldSnap snap = ComputeDldSnap(active, tables, row.cmd);
  EXPECT_EQ(snap.total, row.total + row.heads_total * kHead);
  EXPECT_EQ(snap.batch, row.batch + row.heads_batch * kHead);
}

// Worked: for burn, the total is bootloader 100, system 300 and cp_system 50, giving 450 with 3
// heads. The batch adds the 20-byte flexible image, giving 470 with 4 heads. Burnone counts the
// flexible image in both figures, and any other word counts as burn. Blskip 1 drops the bootloader
// (350/370), but blskip 2 does not. Under burnone, sysskip 1 leaves 100+50+20=170. Cp_sysskip 1
// drops cp_system (400/420) only when the storage list names cp_flash.
INSTANTIATE_TEST_SUITE_P(
    Rows, DldSnapTest,
    ::testing::Values(SnapRow{"burn", "burn", 0, 0, 0, "", false, 450, 470, 3, 4},
                      SnapRow{"burnone", "burnone", 0, 0, 0, "", false, 470, 470, 4, 4},
                      SnapRow{"other word counts as burn", "efuseread", 0, 0, 0, "", false, 450, 470, 3, 4},
                      SnapRow{"empty entries", "burn", 0, 0, 0, "", true, 450, 470, 3, 4},
                      SnapRow{"blskip 1", "burn", 1, 0, 0, "", false, 350, 370, 2, 3},
                      SnapRow{"blskip 2 counts", "burn", 2, 0, 0, "", false, 450, 470, 3, 4},
                      SnapRow{"sysskip 1", "burnone", 0, 1, 0, "", false, 170, 170, 3, 3},
                      SnapRow{"cp_sysskip without cp flash", "burn", 0, 0, 1, "ap_flash", false, 450, 470, 3, 4},
                      SnapRow{"cp_sysskip with cp flash", "burn", 0, 0, 1, "ap_flash cp_flash", false, 400, 420, 2, 3}),
    flash::testing::RowName());

using HostPollsTest = RegistryFixture;

TEST_F(HostPollsTest, ALineNumberWithoutALineHasFixedAnswers) {
  Line(1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(registry_.GetLineATResetRsp(7), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "GetLineATResetRsp fail\n");
  EXPECT_EQ(registry_.GetLineDldStat(7, 1), std::nullopt);
  EXPECT_EQ(registry_.GetLineDldErrV(7, 1), std::nullopt);
  EXPECT_EQ(registry_.GetLineDldProcSize(7), 0);
  EXPECT_EQ(registry_.GetLineDldTotalSize(7), 0);
  EXPECT_EQ(registry_.GetLineBatchDldTotalSize(7), 0);
  EXPECT_EQ(registry_.GetLineDetStat(7), -1);
  EXPECT_EQ(registry_.FlashLineList().size(), 1u);  // a query never makes a line
}

// The status is read from the line's download record of the main table's entry at the given index.
// The sizes, detection state and AT reply come straight from the line.
TEST_F(HostPollsTest, AnswersComeFromTheLineAndItsRecordsOfTheMainTable) {
  flash::testing::TempDir dir;
  Args args;
  args.ag_biname = dir.Write("ag.bin", Bytes(8, 1));
  args.bl_biname = dir.Write("bl.bin", Bytes(8, 2));
  args.sys_biname = dir.Write("sys.bin", Bytes(8, 3));
  args.cp_sysskip = 1;  // no CP system image
  ASSERT_EQ(images_.InitLoadImgInfo(args), 0);
  auto line = Line(2);
  line->SetSizes(450, 470);
  line->SetDetStat(-2);
  line->SetATResetRsp(Bytes{'O', 'K'});

  EXPECT_EQ(registry_.GetLineDldStat(2, imgidx_bl), std::nullopt);  // no record yet
  const ImageEntry bootloader = images_.GetImgInfoByIdx(imgidx_bl);
  line->dld().DLDStatInit(bootloader);
  // A failed record reads as gdldfail, and its error value is the code passed to SetDLDFail.
  line->dld().SetDLDFail(*bootloader, tarvel::MsgMaxCntErr);
  EXPECT_EQ(registry_.GetLineDldStat(2, imgidx_bl), tarvel::gdldfail);
  EXPECT_EQ(registry_.GetLineDldErrV(2, imgidx_bl), tarvel::MsgMaxCntErr);
  EXPECT_EQ(registry_.GetLineDldStat(2, imgidx_sys), std::nullopt);
  // Indices -1 and 3 give no answer, like an entry without a record.
  for (int64_t idx : {-1, 3}) EXPECT_EQ(registry_.GetLineDldStat(2, idx), std::nullopt) << idx;
  EXPECT_EQ(registry_.GetLineDldTotalSize(2), 450);
  EXPECT_EQ(registry_.GetLineBatchDldTotalSize(2), 470);
  EXPECT_EQ(registry_.GetLineDetStat(2), -2);
  EXPECT_EQ(registry_.GetLineATResetRsp(2), (Bytes{'O', 'K'}));

  registry_.ResetDldStat();
  EXPECT_EQ(registry_.GetLineDldStat(2, imgidx_bl), std::nullopt);
  EXPECT_EQ(registry_.GetLineDldTotalSize(2), 450);  // a reset keeps the snapshot
}

// Both lines hold a record of the same image, but only the first is claimed through the registry.
TEST_F(HostPollsTest, ResetsSpareBusyLines) {
  flash::testing::TempDir dir;
  const ImageEntry image = Entry(dir, "system", 4);
  auto busy = Line(1), idle = Line(2);
  busy->dld().DLDStatInit(image);
  idle->dld().DLDStatInit(image);
  ASSERT_EQ(registry_.TryLockLine(*busy), 0);

  // With one line claimed, the whole reset logs its refusal and leaves even the idle line's
  // record.
  registry_.ResetDldStat();
  EXPECT_TRUE(logs_.Contains("Can not reset download statwhen process is not idle"));
  EXPECT_TRUE(idle->GetDLDStat(*image));

  // This reset skips the claimed line and clears only the idle one.
  registry_.ResetDldStatIdleLines();
  EXPECT_TRUE(busy->GetDLDStat(*image));
  EXPECT_FALSE(idle->GetDLDStat(*image));
}

}  // namespace
}  // namespace flash::frontend::testing
