// The connection road end to end on the simulated board, and each device command after it.
#include "agentcmd/lpc_constants.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "frontend/module_values.h"
#include "flash_line_fixture.h"
#include "siblings/cormish.h"
#include "siblings/hovrel.h"
#include "common/tarvel.h"
#include "support/temp_dir.h"

namespace flash::testing {
namespace {

using frontend::AgDownloadStatus;
using frontend::AgNotDownloadStatus;

std::vector<int> Bauds(const std::vector<std::shared_ptr<FakeSerialPort>>& ports) {
  std::vector<int> bauds;
  for (const auto& port : ports) bauds.push_back(port->baudrate());
  return bauds;
}

class Connection : public LineTest {};

TEST_F(Connection, AUserInterruptWhileThePortOpensEndsTheCommand) {
  // The pin reset opens the port object first; the road's own open is its second.
  ports.PrepareNext({[](FakeSerialPort& port) { port.InterruptOpenAt(2); }});
  EXPECT_THROW(line.TryConnect(args), UserInterrupt);
  EXPECT_FALSE(logs.Contains("\n A fatal error occurred"));
  EXPECT_EQ(ports.OpenPorts(), 0);
}

TEST_F(Connection, FreshBoardThenSecondCommandThenABrokenAgent) {
  // Fresh board: reset into the ROM, agent download, agent rate, sync.
  ASSERT_EQ(line.TryConnect(args), 0);
  EXPECT_EQ(board.mode(), BoardMode::Agent);
  EXPECT_EQ(board.rom.Transfers().size(), 2u);
  EXPECT_EQ(board.sim_agent.echoes, 1);
  EXPECT_TRUE(args.ser->is_open());
  EXPECT_EQ(args.ser->port(), kPortName);
  // The line's rate for reset and download, then the agent rate twice (the download's change
  // and the road's own).
  EXPECT_EQ(Bauds(ports.Made()), (std::vector<int>{115200, 921600, 921600}));
  EXPECT_EQ(ports.OpenPorts(), 1);
  EXPECT_EQ(line.GetAgDownloadStatus(), AgDownloadStatus);
  EXPECT_EQ(line.tLineControl.BoardStatusVar, 1);
  EXPECT_EQ(AgentRecord()->dldstate, tarvel::gdldsuccess);
  args.ser->close();

  // Second command: no reset, no download, the agent found in sync.
  Args second = args;
  ASSERT_EQ(line.TryConnect(second), 0);
  EXPECT_EQ(board.rom.Transfers().size(), 2u);
  EXPECT_EQ(board.sim_agent.echoes, 2);
  EXPECT_EQ(AgentRecord()->dldstate, tarvel::gdldskip);
  EXPECT_EQ(board.ModeHistory().back(), BoardMode::Agent);
  second.ser->close();

  // The agent stops answering: a line in sync tries 4 times, then gives up on the agent.
  board.sim_agent.faults.Always(SimAgent::kSyncWordKey, Fault::Silence());
  const int tries_before = board.sim_agent.faults.Tries(SimAgent::kSyncWordKey);
  Args third = args;
  EXPECT_EQ(line.TryConnect(third), tarvel::AgentBootSyncErr);
  EXPECT_EQ(board.sim_agent.faults.Tries(SimAgent::kSyncWordKey) - tries_before, 4);
  EXPECT_EQ(ports.OpenPorts(), 0);
  EXPECT_EQ(line.GetAgDownloadStatus(), AgNotDownloadStatus);
  EXPECT_EQ(line.tLineControl.BoardStatusVar, 0);
  const auto texts = logs.Texts("Thread0");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), Format("LPCSyncProcess failed(0x%x)", tarvel::PreambleNoRspErr)), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), Format("LPCSyncProcess failed(0x%x)", tarvel::AgentBootSyncErr)), 1);
}

TEST_F(Connection, DetectionRoadThroughTheFirmwaresATReset) {
  // The detection-mode pulse boots the firmware; its AT reset restarts the chip into the ROM,
  // where the first detection pass finds it; then the agent comes up as usual.
  args.detect = 1;
  args.detcnt = 3;
  args.atreset = "at+qmrst=delay,200\r\n";
  line.detect = 1;
  ASSERT_EQ(line.TryConnect(args), 0);
  EXPECT_EQ(board.firmware.Resets(), 1);
  EXPECT_EQ(board.rom.Transfers().size(), 2u);
  EXPECT_EQ(board.mode(), BoardMode::Agent);
  EXPECT_EQ(line.ATResetRsp(), ToBytes("OK\r\n"));
  EXPECT_EQ(line.tBootDetMgr.BootDetGetStat(), hovrel::HovrelMgr::tDetSuccessStat);
  EXPECT_EQ(line.GetAgDownloadStatus(), AgDownloadStatus);
}

TEST_F(Connection, AgentRateThatWillNotOpenEndsTheRoadWithThePortClosed) {
  // Port objects: the line's, the download's switch to the agent rate, the road's own switch.
  ports.PrepareNext({{}, {}, [](FakeSerialPort& port) { port.FailOpenAt(1); }});
  EXPECT_EQ(line.TryConnect(args), tarvel::ComOpenFailErr);
  EXPECT_EQ(ports.OpenPorts(), 0);
  EXPECT_EQ(board.sim_agent.echoes, 0);  // no sync on a port that is not open
  EXPECT_EQ(line.GetAgDownloadStatus(), AgNotDownloadStatus);
  EXPECT_EQ(line.tLineControl.BoardStatusVar, 0);
  EXPECT_TRUE(logs.Contains(Format("TryConnect failed(0x%x)", tarvel::ComOpenFailErr)));
}

TEST_F(Connection, LineIdOutsideTheTableNeverTouchesAPort) {
  for (const int64_t id : {int64_t(1), int64_t(-1), int64_t(-2)}) {
    SCOPED_TRACE(id);
    args.LineId = id;
    logs.Clear();
    EXPECT_EQ(line.TryConnect(args), tarvel::ComOpenFailErr);
    EXPECT_EQ(line.IdleSyncDetect(args), tarvel::ComOpenFailErr);
    EXPECT_TRUE(logs.Contains(Format("TryConnect failed(0x%x)", tarvel::ComOpenFailErr)));
    EXPECT_TRUE(logs.Contains(Format("IdleSyncDetect Failed(0x%x)", tarvel::ComOpenFailErr)));
  }
  for (const auto& port : ports.Made()) EXPECT_EQ(port->OpenCount(), 0);
  EXPECT_EQ(board.ModeHistory(), std::vector<BoardMode>{BoardMode::App});
}

TEST_F(Connection, FailedBootSelectionIsReturnedAndItsPortClosedByTheCommand) {
  args.detect = 2;  // one detection pass; the board, left in its normal boot, stays silent
  args.reset = 2;
  EXPECT_EQ(line.MemRead(args), tarvel::PreambleNoRspErr);
  EXPECT_TRUE(logs.Contains("BootSyncDetSelProc failed"));
  EXPECT_EQ(ports.OpenPorts(), 0);
}

class DeviceCommands : public LineTest {
 protected:
  DeviceCommands() {
    args.efuserbf = files.File("efuse_rbf.bin");
    args.efusebin = files.Write("fuses.bin", FuseCell());
    args.memaddr = 0x2000;
    args.memlen = 480;
    args.memrbf = files.File("mem.bin");
    args.wrdata = PatternBytes(200);
  }
  static Bytes FuseCell() {
    cormish::LPCEFuseRWCell cell("Thread0");
    for (size_t i = 0; i < cell.Words.size(); ++i) cell.Words[i] = 0xF00D0000 + uint32_t(i);
    return cell.to_bytes();
  }
};

TEST_F(DeviceCommands, EachCommandConnectsRunsAndLeavesThePortClosed) {
  using Command = int (frontend::FlashOperation::*)(Args&);
  struct Row {
    const char* name;
    Command command;
    int64_t memaddr;
  };
  const int64_t flash = tarvel::CurrentFlashWindows().APFlashBaseAddr;
  const Row rows[] = {
      {"efuseburn", &frontend::FlashOperation::EfuseBurn, 0x2000},
      {"efuseread", &frontend::FlashOperation::EfuseRead, 0x2000},
      {"memwrite", &frontend::FlashOperation::MemWrite, 0x2000},
      {"memread", &frontend::FlashOperation::MemRead, 0x2000},
      {"flasherase", &frontend::FlashOperation::FlashErase, flash},
      {"sysreset", &frontend::FlashOperation::SysReset, 0x2000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Args call = args;
    call.memaddr = row.memaddr;
    EXPECT_EQ((line.*row.command)(call), 0);
    EXPECT_EQ(ports.OpenPorts(), 0);
  }
  EXPECT_EQ(board.sim_agent.chip.efuse, FuseCell());
  EXPECT_EQ(ReadFileBytes(files.File("line0_efuse_rbf.bin")), FuseCell());
  EXPECT_EQ(ReadFileBytes(args.memrbf), *board.sim_agent.chip.ReadMemory(0x2000, 480));
  EXPECT_EQ(*board.sim_agent.chip.ReadMemory(0x2000, 200), PatternBytes(200));
  EXPECT_TRUE(logs.Contains(Format("Erase OK, [0x%llx, 0x1e0]", (long long)flash)));
  // One agent download for all of them; the system reset sent the board to a normal boot.
  EXPECT_EQ(board.rom.Transfers().size(), 2u);
  EXPECT_EQ(board.mode(), BoardMode::App);
  EXPECT_EQ(line.GetAgDownloadStatus(), AgNotDownloadStatus);
  EXPECT_EQ(line.tLineControl.BoardStatusVar, 0);
  EXPECT_EQ(line.tLPCMgr.GetSyncStat(), 0);

  // A second system reset finds no agent to talk to: refused without a port.
  const size_t made = ports.Made().size();
  Args again = args;
  EXPECT_EQ(line.SysReset(again), tarvel::AgNotSyncInvRstErr);
  EXPECT_EQ(ports.Made().size(), made);
  EXPECT_TRUE(logs.Contains("sysreset does need when not sync yet "));
  // From the command line it connects anew and resets.
  again.cli_flag = 1;
  EXPECT_EQ(line.SysReset(again), 0);
  EXPECT_EQ(board.rom.Transfers().size(), 4u);
  EXPECT_EQ(ports.OpenPorts(), 0);
}

TEST_F(DeviceCommands, AgentFailuresAndExceptionsStillCloseThePort) {
  ASSERT_EQ(line.MemRead(args), 0);
  board.sim_agent.faults.Always(agentcmd::LpcMemRead, Fault::Nack(0x77));
  EXPECT_EQ(line.MemRead(args), agentcmd::NACK);  // the agent's refusal, unchanged
  EXPECT_EQ(ports.OpenPorts(), 0);

  // Connecting to the running agent takes two writes (the sync word twice); the third is the
  // agent command itself.
  board.InterruptAtWrite(3);
  EXPECT_EQ(line.FlashErase(args), tarvel::LineExceptError);
  EXPECT_TRUE(logs.Contains("FlashErase except"));
  EXPECT_EQ(ports.OpenPorts(), 0);

  board.InterruptAtWrite(3);
  EXPECT_THROW(line.EfuseRead(args), UserInterrupt);
  EXPECT_EQ(ports.OpenPorts(), 0);
}

TEST_F(DeviceCommands, EfuseDumpNeedsNoBoard) {
  EXPECT_EQ(line.EfuseDump(args), 0);
  EXPECT_TRUE(ports.Made().empty());
  args.efusebin = files.File("none.bin");
  EXPECT_EQ(line.EfuseDump(args), tarvel::FileNotExistErr);
}

}  // namespace
}  // namespace flash::testing
