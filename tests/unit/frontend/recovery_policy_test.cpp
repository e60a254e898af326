// The board reset of a line command and the agent status it keeps in step, and the recovery
// decision after a failed agent download.
#include <optional>

#include "frontend/module_values.h"
#include "flash_line_fixture.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

using frontend::FlashOperation;

// Only mului_norecovery equal to 1 forbids recovery, whatever the other two say; 0 and 2 do not.
// Past that, a cli_flag other than 1 allows it, logging "enable" when the flag is absent and
// "enable, cli_flag not set" when it holds another value. With cli_flag 1 the answer follows
// lpc_recover_en, where only 1 allows, so 0 and 2 both give 0.
TEST(RecoveryPolicy, TruthTableOfGetLPCTryRecover) {
  struct Row {
    std::optional<int64_t> mului_norecovery;
    std::optional<int64_t> cli_flag;
    int64_t lpc_recover_en;
    int allowed;
    const char* line;
  };
  const Row rows[] = {
      {1, std::nullopt, 1, 0, "LPCTryRecover not allow for multi download"},
      {1, 1, 1, 0, "LPCTryRecover not allow for multi download"},
      {std::nullopt, std::nullopt, 0, 1, "LPCTryRecover enable"},
      {0, std::nullopt, 0, 1, "LPCTryRecover enable"},
      {2, std::nullopt, 0, 1, "LPCTryRecover enable"},
      {std::nullopt, 0, 0, 1, "LPCTryRecover enable, cli_flag not set"},
      {std::nullopt, 2, 0, 1, "LPCTryRecover enable, cli_flag not set"},
      {std::nullopt, 1, 1, 1, "LPCTryRecover configured"},
      {std::nullopt, 1, 0, 0, "LPCTryRecover not allow"},
      {std::nullopt, 1, 2, 0, "LPCTryRecover not allow"},
  };
  LogCapture logs;
  LineTables tables;
  TestLine line(tables);
  for (const auto& row : rows) {
    // An absent option shows as -1 in the trace, so a failing row with an unset option can be told
    // from one holding 0.
    SCOPED_TRACE(::testing::Message() << "norecovery " << row.mului_norecovery.value_or(-1) << " cli_flag "
                                      << row.cli_flag.value_or(-1) << " lpc_recover_en " << row.lpc_recover_en);
    Args args;
    args.mului_norecovery = row.mului_norecovery;
    args.cli_flag = row.cli_flag;
    args.lpc_recover_en = row.lpc_recover_en;
    // Cleared for each row so the check below sees exactly the one decision line this call wrote
    // under Thread0.
    logs.Clear();
    EXPECT_EQ(line.GetLPCTryRecover(args), row.allowed);
    EXPECT_EQ(logs.Texts("Thread0"), std::vector<std::string>{row.line});
  }
}

// GetCliFlag counts only the value 1, so 2 reads as 0, while skipconnect counts any nonzero value;
// both give 0 when the option is absent.
TEST(RecoveryPolicy, CliFlagAsksForOneSkipConnectForAnyNonzeroValue) {
  Args args;
  EXPECT_EQ(FlashOperation::GetCliFlag(args), 0);
  EXPECT_EQ(FlashOperation::GetCliSkipConnect(args), 0);
  args.cli_flag = 2;
  args.skipconnect = 2;
  EXPECT_EQ(FlashOperation::GetCliFlag(args), 0);
  EXPECT_EQ(FlashOperation::GetCliSkipConnect(args), 1);
  args.cli_flag = 1;
  args.skipconnect = 0;
  EXPECT_EQ(FlashOperation::GetCliFlag(args), 1);
  EXPECT_EQ(FlashOperation::GetCliSkipConnect(args), 0);
}

class BoardReset : public LineTest {};

// Way 1 forces the reset past the reset setting and the board status. Way 0 follows reset: 0
// resets an unmarked board unless skipconnect is set, 1 resets every time, and 2 or an unknown
// value never resets. A performed reset marks the board 1 and clears the agent status and sync
// state; in the last row a forced reset clears both even though its open fails.
TEST_F(BoardReset, FlashOpResetBoardTable) {
  struct Row {
    const char* name;
    int way;
    int64_t reset;
    int board_before;
    std::optional<int64_t> skipconnect;
    bool open_fails;
    int result;
    bool performed;
    int board_after;
    bool statuses_cleared;  // agent status and sync state
  };
  const int fail = tarvel::ComOpenFailErr;
  const Row rows[] = {
      {"reset once, fresh board", 0, 0, 0, std::nullopt, false, 0, true, 1, true},
      {"reset once, board reset already", 0, 0, 1, std::nullopt, false, 0, false, 1, false},
      {"reset once, skip-connect", 0, 0, 0, 1, false, 0, false, 0, false},
      {"reset once, reset fails", 0, 0, 0, std::nullopt, true, fail, false, 0, false},
      // Reset at every command stops a running agent also on a board marked reset.
      {"reset every time, board reset already", 0, 1, 1, std::nullopt, false, 0, true, 1, true},
      {"reset every time, fresh board", 0, 1, 0, std::nullopt, false, 0, true, 1, true},
      {"never reset", 0, 2, 0, std::nullopt, false, 0, false, 0, false},
      {"unknown policy", 0, 7, 0, std::nullopt, false, 0, false, 0, false},
      {"forced, board reset already", 1, 2, 1, std::nullopt, false, 0, true, 1, true},
      {"forced, reset fails", 1, 0, 0, std::nullopt, true, fail, false, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new line for each row, so board status and agent state set by one row never reach the
    // next.
    TestLine fresh(tables);
    fresh.tLineControl.SetBoardStatus(row.board_before);
    // Both start at 1, so a row that clears them shows 0 below and an untouched row shows 1.
    fresh.SetAgDownloadStatus(frontend::AgDownloadStatus);
    fresh.tLPCMgr.SetSyncStat(1);
    Args call = args;
    call.reset = row.reset;
    call.skipconnect = row.skipconnect;
    if (row.open_fails) ports.FailNextOpens(1);
    call.ser = MakeSerialPort();
    call.ser->set_port(kPortName);
    auto& port = static_cast<FakeSerialPort&>(*call.ser);

    EXPECT_EQ(fresh.FlashOpResetBoard(call, call.ser, row.way), row.result);
    // The open_fails term keeps a failed open attempt from counting as a performed reset.
    EXPECT_EQ(port.OpenCount() > 0 && !row.open_fails, row.performed);
    EXPECT_FALSE(port.is_open());
    EXPECT_EQ(fresh.tLineControl.BoardStatusVar, row.board_after);
    const int cleared = row.statuses_cleared ? 0 : 1;
    EXPECT_EQ(fresh.GetAgDownloadStatus(), cleared);
    EXPECT_EQ(fresh.tLPCMgr.GetSyncStat(), cleared);
  }
}

}  // namespace
}  // namespace flash::testing
