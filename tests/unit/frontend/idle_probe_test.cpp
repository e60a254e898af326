// The idle probe of a line on the simulated board: forced reset, ROM sync, no agent left.
#include "common/format.h"
#include "frontend/module_values.h"
#include "flash_line_fixture.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

using frontend::AgDownloadStatus;
using frontend::AgNotDownloadStatus;

// Each probe starts as if an agent had run: agent downloaded, sync state 1, board status 1. The
// probe must clear all three.
class IdleProbe : public LineTest {
 protected:
  // The line ran an agent before the probe.
  IdleProbe() {
    line.SetAgDownloadStatus(AgDownloadStatus);
    line.tLPCMgr.SetSyncStat(1);
    line.tLineControl.SetBoardStatus(1);
  }
  // Searches records of every module and returns the level of the first one whose text matches
  // exactly; a missing text fails the test.
  pelisk::Level LevelOf(const std::string& text) const {
    for (const auto& record : logs.Records()) {
      if (record.text == text) return record.level;
    }
    ADD_FAILURE() << "no line " << text;
    return pelisk::Level::Debug;
  }
  int Count(const std::string& text) const {
    // Only Thread0's texts are counted.
    const auto texts = logs.Texts("Thread0");
    return int(std::count(texts.begin(), texts.end(), text));
  }
};

TEST_F(IdleProbe, BoardInTheRomAnswers) {
  EXPECT_EQ(line.IdleSyncDetect(args), 0);
  // The ROM echoes one preamble and receives no transfer, so the probe only syncs.
  EXPECT_EQ(board.rom.PreamblesEchoed(), 1);
  EXPECT_EQ(board.rom.Transfers().size(), 0u);
  EXPECT_EQ(LevelOf(Format("DetectTrySync %s success", kPortName)), pelisk::Level::Info);
  EXPECT_EQ(LevelOf("IdleSyncDetect success"), pelisk::Level::Error);
  EXPECT_EQ(line.GetAgDownloadStatus(), AgNotDownloadStatus);
  EXPECT_EQ(line.tLPCMgr.GetSyncStat(), 0);
  EXPECT_EQ(Count("SetAgDownloadStatus 0"), 2);  // the reset's update, then the probe's own
  // The probe closes every port object it made.
  EXPECT_EQ(ports.OpenPorts(), 0);
}

TEST_F(IdleProbe, SilentRomIsTheNoAnswerCodeWithThePortClosed) {
  // The ROM never answers the preamble.
  board.rom.Faults().Always(DownloadSide::kPreamble, Fault::Silence());
  EXPECT_EQ(line.IdleSyncDetect(args), tarvel::PreambleNoRspErr);
  // The sync failure and the probe failure each appear once with the no-answer code.
  EXPECT_EQ(Count(Format("DetectTrySync %s failed(0x%x)", kPortName, tarvel::PreambleNoRspErr)), 1);
  EXPECT_EQ(Count(Format("IdleSyncDetect failed(0x%x)", tarvel::PreambleNoRspErr)), 1);
  EXPECT_EQ(ports.OpenPorts(), 0);
  EXPECT_EQ(line.GetAgDownloadStatus(), AgNotDownloadStatus);
}

TEST_F(IdleProbe, FailedResetClearsTheAgentAllTheSame) {
  // The first port object made refuses to open, so the forced reset fails.
  ports.FailNextOpens(1);
  EXPECT_EQ(line.IdleSyncDetect(args), tarvel::ComOpenFailErr);
  EXPECT_EQ(Count(Format("IdleSyncDetect Failed(0x%x)", tarvel::ComOpenFailErr)), 1);
  // Even with ComOpenFailErr, the agent status and sync state are cleared and no port stays open.
  EXPECT_EQ(line.GetAgDownloadStatus(), AgNotDownloadStatus);
  EXPECT_EQ(line.tLPCMgr.GetSyncStat(), 0);
  EXPECT_EQ(ports.OpenPorts(), 0);
}

}  // namespace
}  // namespace flash::testing
