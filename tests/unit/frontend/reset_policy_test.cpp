/*
 * Checks the reset decision of LineControl::ResetBoard, which turns way, reset, skipconnect and
 * the board status into a reset or none, first through the serial pins and then through an
 * external reset program. Each table row sets those inputs, makes one call and compares the
 * result, whether the board or the program was reset, the board status after, whether the agent
 * was set to not downloaded, and the log lines written. PolicyLines drops the trace lines of pins,
 * sequences and status accessors, so only the decision's own lines are compared. WithCommand puts
 * the shown command into the expected extern lines.
 */
#include <gtest/gtest.h>

#include <optional>

#include "extern_program.h"
#include "line_fixture.h"
#include "common/tarvel.h"
#include "support/row_names.h"

namespace flash::testing {
namespace {

using pelisk::Level;
using frontend::BoardStatusNotReset;
using frontend::BoardStatusReset;

struct Line {
  Level level;
  std::string text;  // "{cmd}" stands for the command line shown
  bool operator==(const Line&) const = default;
};

class ResetPolicy : public LineControlTest {
 protected:
  // The lines of the policy itself, without those of the pins, the sequences and the board
  // status accessors.
  std::vector<Line> PolicyLines() const {
    static const char* const kOthers[] = {"DtrConditionAssign", "RtsConditionAssign", "GetBoardStatus",
                                          "SetBoardStatus",     "ResetBoard(Normal Mod) finish",
                                          "ResetBoard(Reset Pin) finish"};
    std::vector<Line> lines;
    for (const auto& record : log.Records()) {
      bool other = false;
      // rfind with position 0 only tries a match at the start, so this is a prefix test; a prefix
      // found elsewhere in a line does not drop it.
      for (const char* prefix : kOthers) other = other || record.text.rfind(prefix, 0) == 0;
      if (!other) lines.push_back({record.level, record.text});
    }
    return lines;
  }
  // Only the first "{cmd}" of each expected line is replaced, 5 being its length.
  static std::vector<Line> WithCommand(std::vector<Line> lines, const std::string& command) {
    for (auto& line : lines) {
      if (const size_t at = line.text.find("{cmd}"); at != std::string::npos) line.text.replace(at, 5, command);
    }
    return lines;
  }
};

struct PinRow {
  const char* name;
  int way;
  int64_t reset;
  std::optional<int64_t> skipconnect;
  int status_before;
  bool open_fails;
  bool resets;  // the board went through a reset
  int status_after;
  bool agent_cleared;
  int result;
  std::vector<Line> lines;
};

class PinPolicy : public ResetPolicy, public ::testing::WithParamInterface<PinRow> {};

TEST_P(PinPolicy, DecidesAsTheTableSays) {
  const auto& row = GetParam();
  args.reset = row.reset;
  args.skipconnect = row.skipconnect;
  control.BoardStatusVar = row.status_before;
  if (row.open_fails) port->FailOpenAt(1);

  EXPECT_EQ(control.ResetBoard(args, *port, row.way), row.result);
  // A performed pin reset shows on the simulated board as Reset followed by Rom; no reset leaves
  // the history empty.
  const std::vector<BoardMode> reset_history{BoardMode::Reset, BoardMode::Rom};
  EXPECT_EQ(board.ModeHistory(), row.resets ? reset_history : std::vector<BoardMode>{});
  EXPECT_EQ(control.BoardStatusVar, row.status_after);
  // agent_status records each status the control sets on the line, so a cleared agent is exactly
  // one not-downloaded entry.
  EXPECT_EQ(line.agent_status, row.agent_cleared ? std::vector<int>{frontend::AgNotDownloadStatus} : std::vector<int>{});
  // Rows whose open fails carry no expected lines, so their log is not compared.
  if (!row.open_fails) {
    EXPECT_EQ(PolicyLines(), row.lines);
  }
  EXPECT_FALSE(port->is_open());
}

const Line kSkip{Level::Info, "ResetBoard skip for straight download"};

// Way 1 resets even with reset 2 and skipconnect 1 and leaves the agent alone. Under way 0, reset
// 0 resets only an unmarked board and marks it, or skips with kSkip under skipconnect 1. Reset 1
// resets even a marked board and is the only setting that clears the agent, and reset 2 skips with
// kSkip. Way 2 does nothing and logs nothing. A failed open returns ComOpenFailErr with the status
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, PinPolicy,
    ::testing::Values(
        PinRow{"forced_ignores_reset_and_skip", 1, 2, 1, BoardStatusReset, false, true, BoardStatusReset, false, 0, {}},
        PinRow{"forced_failure", 1, 0, {}, BoardStatusNotReset, true, false, BoardStatusNotReset, false,
               tarvel::ComOpenFailErr, {}},
        PinRow{"once_skipconnect", 0, 0, 1, BoardStatusNotReset, false, false, BoardStatusNotReset, false, 0, {kSkip}},
        PinRow{"once_already_reset", 0, 0, {}, BoardStatusReset, false, false, BoardStatusReset, false, 0, {}},
        PinRow{"once_skipconnect_0_already_reset", 0, 0, 0, BoardStatusReset, false, false, BoardStatusReset, false, 0,
               {}},
        PinRow{"once_not_reset", 0, 0, {}, BoardStatusNotReset, false, true, BoardStatusReset, false, 0, {}},
        PinRow{"once_failure", 0, 0, 0, BoardStatusNotReset, true, false, BoardStatusNotReset, false,
               tarvel::ComOpenFailErr, {}},
        PinRow{"always_resets_again", 0, 1, 1, BoardStatusReset, false, true, BoardStatusReset, true, 0, {}},
        PinRow{"always_failure", 0, 1, {}, BoardStatusNotReset, true, false, BoardStatusNotReset, false,
               tarvel::ComOpenFailErr, {}},
        PinRow{"never", 0, 2, {}, BoardStatusNotReset, false, false, BoardStatusNotReset, false, 0, {kSkip}},
        PinRow{"other_setting_way_2", 2, 3, {}, BoardStatusNotReset, false, false, BoardStatusNotReset, false, 0, {}}),
    RowName());

// The first call marks the board reset, so the second call finds it marked and neither pulses the
// pins nor logs a decision line.
TEST_F(ResetPolicy, SettingOnceResetsTheFirstCommandOnly) {
  EXPECT_EQ(control.ResetBoard(args, *port, 0), 0);
  EXPECT_EQ(board.ModeHistory().size(), 2u);
  log.Clear();
  EXPECT_EQ(control.ResetBoard(args, *port, 0), 0);
  EXPECT_EQ(board.ModeHistory().size(), 2u);
  EXPECT_EQ(PolicyLines(), std::vector<Line>{});
}

struct ExternRow {
  const char* name;
  const char* externreset;  // "{program}": the stand-in program
  int way;
  int64_t reset;
  std::optional<int64_t> skipconnect;
  int status_before;
  int exit_status;
  bool runs;
  int status_after;
  bool agent_cleared;
  int result;
  std::vector<Line> lines;
};

class ExternPolicy : public ResetPolicy, public ::testing::WithParamInterface<ExternRow> {
 protected:
  ExternProgram program;
};

TEST_P(ExternPolicy, DecidesAsTheTableSays) {
  const auto& row = GetParam();
  // The marker becomes the test program's path; other strings go through as they are, and "dummy"
  // makes the policy skip with its own line.
  args.externreset = row.externreset == std::string("{program}") ? ExternProgram::Path() : row.externreset;
  args.reset = row.reset;
  args.skipconnect = row.skipconnect;
  control.BoardStatusVar = row.status_before;
  // The program's exit status becomes ResetBoard's result, as the rows exiting 3 show.
  program.ExitWith(row.exit_status);

  EXPECT_EQ(control.ResetBoard(args, *port, row.way), row.result);
  EXPECT_EQ(program.Ran(), row.runs);
  EXPECT_EQ(control.BoardStatusVar, row.status_after);
  EXPECT_EQ(line.agent_status, row.agent_cleared ? std::vector<int>{frontend::AgNotDownloadStatus} : std::vector<int>{});
  EXPECT_EQ(PolicyLines(), WithCommand(row.lines, ExternProgram::Shown(port->port())));
  // The policy leaves the port alone, so it is free for the program.
  EXPECT_EQ(port->Events().size(), 0u);
  // The board gets half a second after the program, whatever it answered.
  EXPECT_EQ(timing->Sleeps(), row.runs ? std::vector<double>{0.5} : std::vector<double>{});
}

const Line kStart{Level::Info, "ResetBoardExtern start"};
const Line kFinish{Level::Info, "ResetBoardExtern finish"};
const Line kForcedCommand{Level::Info, "ResetBoardExtern:{cmd} "};
const Line kCommand{Level::Debug, "{cmd} "};
const Line kFailed3{Level::Error, "ResetBoardExtern failed, ret = 3"};

// With a program set, only way 1 and way 0 with reset 0 run it; reset 1 and 2 skip with the
// straight-download line. A forced run logs the command at Info behind a prefix, a normal run at
// Debug alone. Exit 0 under reset 0 marks the board reset, and a forced exit 0 clears the agent. A
// nonzero exit is returned, ends with the error line and changes neither.
INSTANTIATE_TEST_SUITE_P(
    Table, ExternPolicy,
    ::testing::Values(
        ExternRow{"dummy_forced", "dummy", 1, 0, {}, BoardStatusNotReset, 0, false, BoardStatusNotReset, false, 0,
                  {{Level::Info, "ResetBoardExtern skip"}}},
        ExternRow{"dummy_once", "dummy", 0, 0, {}, BoardStatusNotReset, 0, false, BoardStatusNotReset, false, 0,
                  {{Level::Info, "ResetBoardExtern skip"}}},
        ExternRow{"forced", "{program}", 1, 2, 1, BoardStatusReset, 0, true, BoardStatusReset, true, 0,
                  {kStart, kForcedCommand, kFinish}},
        ExternRow{"forced_failure", "{program}", 1, 0, {}, BoardStatusNotReset, 3, true, BoardStatusNotReset, false, 3,
                  {kStart, kForcedCommand, kFailed3}},
        ExternRow{"once_skipconnect", "{program}", 0, 0, 1, BoardStatusNotReset, 0, false, BoardStatusNotReset, false,
                  0, {kSkip}},
        ExternRow{"once_already_reset", "{program}", 0, 0, {}, BoardStatusReset, 0, false, BoardStatusReset, false, 0,
                  {}},
        ExternRow{"once_not_reset", "{program}", 0, 0, 0, BoardStatusNotReset, 0, true, BoardStatusReset, false, 0,
                  {kStart, kCommand, kFinish}},
        ExternRow{"once_failure", "{program}", 0, 0, {}, BoardStatusNotReset, 3, true, BoardStatusNotReset, false, 3,
                  {kStart, kCommand, kFailed3}},
        // With a program configured, "always" resets nothing, like "never".
        ExternRow{"always", "{program}", 0, 1, {}, BoardStatusNotReset, 0, false, BoardStatusNotReset, false, 0,
                  {{Level::Info, "ResetBoardExtern skip for straight download"}}},
        ExternRow{"never", "{program}", 2, 2, {}, BoardStatusNotReset, 0, false, BoardStatusNotReset, false, 0,
                  {{Level::Info, "ResetBoardExtern skip for straight download"}}}),
    RowName());

}  // namespace
}  // namespace flash::testing
