// Bringing up only the agent, with and without boot detection, on the simulated board.
#include <algorithm>

#include "burn_fixture.h"
#include "common/format.h"
#include "frontend/module_values.h"

namespace flash::testing {
namespace {

class AgentOnly : public BurnTest {
 protected:
  long OkLines() {
    const auto texts = logs.Texts("Thread0");
    return std::count(texts.begin(), texts.end(), "Burn OK!");
  }
  // The agent answers a command on a new connection, with no new download.
  void ExpectAgentRuns() {
    const size_t transfers = board.rom.Transfers().size();
    Args call = args;
    EXPECT_EQ(line.MemRead(call), 0);
    EXPECT_EQ(board.rom.Transfers().size(), transfers);
    EXPECT_EQ(board.mode(), BoardMode::Agent);
  }
};

TEST_F(AgentOnly, WithoutDetectionTheAgentIsDownloadedOnly) {
  args.memaddr = 0x2000;
  args.memlen = 16;
  args.memrbf = files.File("mem.bin");
  Args call = args;
  EXPECT_EQ(line.BurnAg(call), 0);
  EXPECT_EQ(board.rom.Transfers().size(), 2u);
  EXPECT_EQ(board.sim_agent.echoes, 0);  // downloaded, not synchronised
  EXPECT_EQ(OkLines(), 1);
  EXPECT_EQ(ports.OpenPorts(), 0);
  EXPECT_TRUE(line.snapshots.empty());
  EXPECT_TRUE(board.chip().burnt.empty());
  EXPECT_EQ(line.GetAgDownloadStatus(), frontend::AgDownloadStatus);
  ExpectAgentRuns();
}

TEST_F(AgentOnly, WithDetectionTheResetLeavesThePortToTheDetection) {
  args.memaddr = 0x2000;
  args.memlen = 16;
  args.memrbf = files.File("mem.bin");
  args.detect = 2;
  args.atreset = "at+qmrst=delay,200\r\n";  // the normal boot is asked back into the ROM
  Args call = args;
  EXPECT_EQ(line.BurnAg(call), 0);
  EXPECT_EQ(call.reset_detect_mod_stay_opened, 1);
  EXPECT_EQ(board.rom.Transfers().size(), 2u);
  EXPECT_EQ(OkLines(), 1);
  EXPECT_EQ(ports.OpenPorts(), 0);
  args.detect = 0;
  ExpectAgentRuns();
}

TEST_F(AgentOnly, DetectionAfterAResetThatLeftThePortClosed) {
  // The external program resets nothing here ("dummy"), and opens no port: the detection
  // still gets an open one and finds the ROM.
  board.SetMode(BoardMode::Rom);
  args.detect = 2;
  args.externreset = "dummy";
  Args call = args;
  EXPECT_EQ(line.BurnAg(call), 0);
  EXPECT_EQ(board.rom.Transfers().size(), 2u);
  EXPECT_EQ(board.mode(), BoardMode::Agent);
  EXPECT_EQ(ports.OpenPorts(), 0);
}

TEST_F(AgentOnly, RunningAgentIsSynchronisedWhenRecoveryIsAllowed) {
  board.SetMode(BoardMode::Agent);
  args.detect = 2;
  args.externreset = "dummy";
  Args refused = args;
  refused.mului_norecovery = 1;
  EXPECT_EQ(line.BurnAg(refused), 1);
  EXPECT_EQ(board.sim_agent.echoes, 1);  // the detection's word only
  EXPECT_EQ(OkLines(), 0);
  EXPECT_EQ(ports.OpenPorts(), 0);

  Args allowed = args;
  EXPECT_EQ(line.BurnAg(allowed), 0);
  EXPECT_EQ(board.sim_agent.echoes, 3);  // detection, then the sync
  EXPECT_EQ(board.rom.Transfers().size(), 0u);
  EXPECT_EQ(OkLines(), 1);
  EXPECT_EQ(ports.OpenPorts(), 0);
}

TEST_F(AgentOnly, FailuresBeforeTheAgentStep) {
  struct Row {
    const char* name;
    int64_t line_id;
    int64_t detect;
    int fail_opens;
    int result;
    std::vector<std::string> lines;
  };
  const int no_answer = tarvel::PreambleNoRspErr;
  const int no_port = tarvel::ComOpenFailErr;
  const Row rows[] = {
      {"line id outside the table", 1, 0, 0, no_port, {Format("Burn Failed(0x%x)", no_port)}},
      {"reset fails", 0, 0, 1, no_port, {Format("Burn Failed(0x%x)", no_port)}},
      {"detection fails", 0, 2, 0, no_answer,
       {"BootSyncDetSelProc Failed", Format("Burn Failed(0x%x)", no_answer)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestLine fresh(tables);
    Args call = args;
    call.LineId = row.line_id;
    call.detect = row.detect;
    ports.FailNextOpens(row.fail_opens);
    logs.Clear();
    EXPECT_EQ(fresh.BurnAg(call), row.result);
    EXPECT_EQ(CommandLines(), row.lines);
    EXPECT_EQ(ports.OpenPorts(), 0);
    EXPECT_TRUE(board.rom.Transfers().empty());
  }
}

}  // namespace
}  // namespace flash::testing
