// The line object's own state: a new line, the serial trace lines, the status update after a
// reset, and the image lock it was given.
#include "flash_line_fixture.h"
#include "frontend/module_values.h"

namespace flash::testing {
namespace {

// A freshly built TestLine has no agent download, the board is not reset, the sync status is 0 and
// there is no stored AT reset response. Its control, download and LPC managers all carry the
// module name "Thread0".
TEST(LineStatus, NewLineCountsOnNothing) {
  LineTables tables;
  TestLine line(tables);
  EXPECT_EQ(line.GetAgDownloadStatus(), frontend::AgNotDownloadStatus);
  EXPECT_EQ(line.tLineControl.BoardStatusVar, frontend::BoardStatusNotReset);
  EXPECT_EQ(line.tLPCMgr.GetSyncStat(), 0);
  EXPECT_FALSE(line.ATResetRsp().has_value());
  EXPECT_EQ(line.tLineControl.ModName, "Thread0");
  EXPECT_EQ(line.tDLDMgr.ModName(), "Thread0");
  EXPECT_EQ(line.tLPCMgr.ModName, "Thread0");
}

// Only bit 0 of the mask decides the trace: masks 1 and 3 give the open line and then the close
// line, while 0 and 2 give nothing even though 2 has bit 1 set.
TEST(LineStatus, SerialTraceLinesFollowBitZero) {
  LogCapture logs;
  LineTables tables;
  TestLine line(tables);
  for (const int64_t mask : {0, 1, 2, 3}) {
    Args args;
    args.trc_ser_int = mask;
    // Clearing before each pair keeps lines from an earlier mask out of this mask's comparison.
    logs.Clear();
    line.LogSerOpen(args, "x:/dev/ttyS1");
    line.LogSerClose(args, "x:/dev/ttyS1");
    const auto expected = mask & 1 ? std::vector<std::string>{"FlhOP,SerOpen->x:/dev/ttyS1", "FlhOP,SerClose->x:/dev/ttyS1"}
                                   : std::vector<std::string>{};
    EXPECT_EQ(logs.Texts("Thread0"), expected) << mask;
  }
}

// UpdateStatAfterReset logs a clearing step only for state that was nonzero. For example, agent 1
// with sync 0 gives only "SetAgDownloadStatus 0", yet sync ends at 0 in every row.
TEST(LineStatus, UpdateAfterResetClearsOnlyWhatIsSet) {
  struct Row {
    int agent;
    int sync;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {0, 0, {}},
      {1, 0, {"SetAgDownloadStatus 0"}},
      {0, 1, {"ResetSyncStat"}},
      {1, 1, {"SetAgDownloadStatus 0", "ResetSyncStat"}},
  };
  LogCapture logs;
  LineTables tables;
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "agent " << row.agent << " sync " << row.sync);
    // A new line for each row keeps one row's status from carrying into the next, while the tables
    // stay shared.
    TestLine line(tables);
    line.SetAgDownloadStatus(row.agent);
    line.tLPCMgr.SetSyncStat(row.sync);
    logs.Clear();
    line.UpdateStatAfterReset();
    EXPECT_EQ(logs.Texts("Thread0"), row.lines);
    EXPECT_EQ(line.tLPCMgr.GetSyncStat(), 0);
  }
}

// The test thread's try_lock fails while the line holds the lock, which shows the hook locked the
// tables' own tImageLock. Once the line unlocks, try_lock succeeds, and neither hook writes a log
// line.
TEST(LineStatus, ImageLockHooksTakeTheLockTheLineWasGiven) {
  LogCapture logs;
  LineTables tables;
  TestLine line(tables);
  line.CallChildImageLock();
  EXPECT_FALSE(tables.tImageLock.try_lock());
  line.CallChildImageUnLock();
  ASSERT_TRUE(tables.tImageLock.try_lock());
  // Releases the lock taken by the successful try_lock, so the tables are destroyed with the mutex
  // unlocked.
  tables.tImageLock.unlock();
  EXPECT_TRUE(logs.Texts("Thread0").empty());
}

}  // namespace
}  // namespace flash::testing
