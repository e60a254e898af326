// The agent step of a line through the simulated board: download to the ROM, recovery of a
// running agent, the sync alone, and the re-sync marks on the agent's download record.
#include "frontend/module_values.h"
#include "flash_line_fixture.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

using frontend::AgDownloadStatus;
using frontend::AgNotDownloadStatus;

class AgentRoad : public LineTest {
 protected:
  explicit AgentRoad(BoardMode start = BoardMode::App) : LineTest(start) {}
};

TEST_F(AgentRoad, TryAgDldOrSyncOutcomesAndMarks) {
  struct Row {
    const char* name;
    BoardMode board;
    std::optional<int64_t> mului_norecovery;
    int result;
    bool port_open;  // at the agent rate when open
    int agent_status;
    int board_status;
    std::optional<int> record_state;  // the agent's download record afterwards
    int record_error;
    int syncs;  // sync words the agent echoed
    bool recovery_wait;
  };
  const int no_answer = tarvel::PreambleNoRspErr;
  const Row rows[] = {
      {"agent downloaded", BoardMode::Rom, std::nullopt, 0, true, AgDownloadStatus, 1, tarvel::gdldsuccess, 0, 0, false},
      {"agent runs, recovery allowed", BoardMode::Agent, std::nullopt, 0, true, AgDownloadStatus, 1,
       tarvel::gdldfailsynsuc, 0, 1, true},
      {"agent silent", BoardMode::App, std::nullopt, no_answer, false, AgNotDownloadStatus, 0, tarvel::gdldfailsynfail,
       no_answer, 0, true},
      {"recovery forbidden", BoardMode::Agent, 1, no_answer, false, AgNotDownloadStatus, 1, tarvel::gdldfailsynfail,
       no_answer, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestLine fresh(tables);
    fresh.tLineControl.SetBoardStatus(1);
    board.SetMode(row.board);
    board.sim_agent.echoes = 0;
    timing->ClearWaits();
    OpenLinePort();
    Args call = args;
    call.mului_norecovery = row.mului_norecovery;

    EXPECT_EQ(fresh.TryAgDldOrSync(call, 0), row.result);
    EXPECT_EQ(call.ser->is_open(), row.port_open);
    if (row.port_open) {
      EXPECT_EQ(call.ser->baudrate(), args.agbaud);
    }
    EXPECT_EQ(ports.OpenPorts(), row.port_open ? 1 : 0);
    EXPECT_EQ(fresh.GetAgDownloadStatus(), row.agent_status);
    EXPECT_EQ(fresh.tLineControl.BoardStatusVar, row.board_status);
    const auto record = fresh.tDLDMgr.GetDLDStat(*agent);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->dldstate, row.record_state);
    EXPECT_EQ(record->dlderrval, row.record_error);
    EXPECT_EQ(board.sim_agent.echoes, row.syncs);
    const auto sleeps = timing->Sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 2.0), row.recovery_wait ? 1 : 0);
    if (call.ser->is_open()) call.ser->close();
  }
}

TEST_F(AgentRoad, SyncOnlyStepNeitherArmsNorMarks) {
  board.SetMode(BoardMode::Agent);
  line.SetAgDownloadStatus(AgDownloadStatus);
  OpenLinePort();
  ASSERT_EQ(line.TryAgDldOrSync(args, 1), 0);
  EXPECT_EQ(line.tDLDMgr.ReSyncInfo().SynDetEn, 0);
  // A later image failure keeps its code: nothing waits to take it for a re-sync.
  auto system = std::make_shared<ImageInfo>();
  system->InitInfo(Args{}, "system");
  line.tDLDMgr.DLDStatInit(system);
  line.tDLDMgr.SetDLDFail(*system, tarvel::CrcCheckError);
  EXPECT_EQ(line.tDLDMgr.GetDLDStat(*system)->dldstate, tarvel::gdldfail);
  EXPECT_EQ(line.tDLDMgr.GetDLDStat(*system)->dlderrval, tarvel::CrcCheckError);
  EXPECT_FALSE(logs.Contains("ImageInfo agentboot SetDLDSynDetSuc sync step not match"));
}

TEST_F(AgentRoad, FailedSyncOnlyStepClosesThePortAndClearsTheStatuses) {
  line.SetAgDownloadStatus(AgDownloadStatus);
  line.tLineControl.SetBoardStatus(1);
  OpenLinePort();  // the board runs no agent
  EXPECT_EQ(line.TryAgDldOrSync(args, 2), tarvel::AgentBootSyncErr);
  EXPECT_EQ(ports.OpenPorts(), 0);
  EXPECT_EQ(line.GetAgDownloadStatus(), AgNotDownloadStatus);
  EXPECT_EQ(line.tLineControl.BoardStatusVar, 0);
  EXPECT_TRUE(logs.Contains("Agentboot connection break"));
}

TEST_F(AgentRoad, DownloadThatFailsBeforeTheAgentRecordLeavesNoArmedDetection) {
  tables.Publish(Args{});  // an agent entry without a body file
  OpenLinePort();
  args.mului_norecovery = 1;
  EXPECT_EQ(line.TryAgDldOrSync(args, 0), tarvel::FileNotExistErr);
  EXPECT_EQ(line.tDLDMgr.ReSyncInfo().SynDetEn, 0);
}

TEST_F(AgentRoad, AgentRateThatWillNotOpenIsComOpenFailErrWithThePortClosed) {
  // After a download: the agent runs, the recovery sync reopens and finds it.
  board.SetMode(BoardMode::Rom);
  OpenLinePort();
  args.mului_norecovery = 1;
  ports.FailNextOpens(1);
  EXPECT_EQ(line.TryAgDldOrSync(args, 0), tarvel::ComOpenFailErr);
  EXPECT_EQ(ports.OpenPorts(), 0);
  EXPECT_EQ(board.mode(), BoardMode::Agent);

  // The sync alone: no sync code, no interrupt, the statuses cleared.
  line.SetAgDownloadStatus(AgDownloadStatus);
  OpenLinePort();
  ports.FailNextOpens(1);
  EXPECT_EQ(line.TryAgDldOrSync(args, 1), tarvel::ComOpenFailErr);
  EXPECT_EQ(ports.OpenPorts(), 0);
  EXPECT_EQ(line.GetAgDownloadStatus(), AgNotDownloadStatus);
  EXPECT_EQ(board.sim_agent.echoes, 0);
}

TEST_F(AgentRoad, DownloadSkippedWhenTheAgentIsMarkedDownloaded) {
  line.SetAgDownloadStatus(AgDownloadStatus);
  OpenLinePort();
  args.agskip = 0;
  EXPECT_EQ(line.TryAgDldOrSync(args, 0), 0);
  EXPECT_EQ(args.agskip, 1);
  EXPECT_TRUE(logs.Contains("agentboot is downloaded already"));
  EXPECT_EQ(AgentRecord()->dldstate, tarvel::gdldskip);
  EXPECT_EQ(Port().Writes().size(), 0u);
  EXPECT_EQ(Port().baudrate(), args.baud);
}

}  // namespace
}  // namespace flash::testing
