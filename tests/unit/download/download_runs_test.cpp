// Download runs and the agent download to the simulated ROM.
#include <gtest/gtest.h>

#include "common/interrupt.h"
#include "download/download_constants.h"
#include "sim_line.h"
#include "support/log_capture.h"
#include "support/test_images.h"
#include "support/row_names.h"

namespace flash::download {
namespace {

using testing::BoardMode;
using testing::PatternBytes;
using testing::DownloadSide;
using testing::Fault;
using testing::LogCapture;
using testing::SimLine;
using testing::TestImages;

// Fixture for agent downloads: a simulated line whose board starts in its ROM, plus an agent image
// of 5000 pattern bytes under the OBM id, with its download record created before each test.
class AgentDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ROM's data head answers carry a buffer length of 0x400.
    sim.board.rom.buffer_lengths = {0x400};
    agent = images.Loaded("agentboot", PatternBytes(5000), TestImages::Options().Id(OBMIDENTIFIER));
    // Record() dereferences whatever GetDLDStat returns for the agent, so the record has to be
    // created here before any test reads it.
    sim.manager.DLDStatInit(agent);
  }

  // Returns a copy, so every call reads the record as it stands at that moment.
  DLDStat Record() { return *sim.manager.GetDLDStat(*agent); }
  const std::vector<DownloadSide::Transfer>& RomTransfers() { return sim.board.rom.Transfers(); }

  TestImages images;
  SimLine sim{BoardMode::Rom};
  std::shared_ptr<ImageInfo> agent;
};

// A full run sends two transfers to the ROM, each after an echoed preamble: first the head under
// the TIM id, then the body under the OBM id. The board then runs the agent, and the record reads
// success with the whole image size processed.
TEST_F(AgentDownload, HeadAndBodyReachTheRomAndTheAgentStarts) {
  // Starting from step 1 makes the later check for step 0 show that the download reset the
  // marking.
  sim.port.set_step(1);
  ASSERT_EQ(sim.manager.TryDownload(sim.port, agent, 0), 0);
  const auto transfers = RomTransfers();
  ASSERT_EQ(transfers.size(), 2u);
  const auto loaded = agent->loaded();
  EXPECT_EQ(transfers[0].image_id, TIMIDENTIFIER);
  EXPECT_EQ(transfers[0].data, Bytes(loaded->HeadBytes().begin(), loaded->HeadBytes().end()));
  EXPECT_EQ(transfers[1].image_id, OBMIDENTIFIER);
  EXPECT_EQ(transfers[1].data, Bytes(loaded->BodyBytes().begin(), loaded->BodyBytes().end()));
  EXPECT_EQ(sim.board.rom.PreamblesEchoed(), 2);
  EXPECT_EQ(sim.board.mode(), BoardMode::Agent);
  EXPECT_EQ(sim.port.step(), 0);
  EXPECT_EQ(Record().dldstate, tarvel::gdldsuccess);
  EXPECT_EQ(Record().processize, agent->size());
}

// With a vague boot detection the ROM is already in step: the head goes without preamble.
TEST_F(AgentDownload, VagueBootDetectionSendsTheHeadWithoutPreamble) {
  sim.line.SetDetect(2);
  LogCapture capture;
  ASSERT_EQ(sim.manager.TryDownload(sim.port, agent, 0), 0);
  // Only the body's run echoes a preamble, because the head went without one.
  EXPECT_EQ(sim.board.rom.PreamblesEchoed(), 1);
  EXPECT_TRUE(capture.Contains("GetBootVagEstPara 1"));
  EXPECT_TRUE(capture.Contains("Download->DownloadVagueEst start"));
  EXPECT_TRUE(capture.Contains("Download->DownloadVagueEst end"));
  EXPECT_EQ(RomTransfers().size(), 2u);
  EXPECT_EQ(Record().dldstate, tarvel::gdldsuccess);
}

// With the remap flag set, the ROM sees exactly one remap carrying the given address, even though
// the head and the body each have their own run.
TEST_F(AgentDownload, RemapIsSentOnceInTheHeadsRun) {
  sim.manager.DldRemapFlag = 1;
  sim.manager.DldRemapAddr = 0x80000;
  ASSERT_EQ(sim.manager.TryDownload(sim.port, agent, 0), 0);
  ASSERT_EQ(sim.board.rom.Remaps().size(), 1u);
  EXPECT_EQ(sim.board.rom.Remaps()[0].value, 0x80000u);
  // The remap came before the head's select.
  const auto received = sim.board.rom.Received();
  // The first three commands the ROM receives are the address assignment, the memory write and the
  // version request.
  ASSERT_GE(received.size(), 3u);
  EXPECT_EQ(received[0].frame.command, DldAssMemAddrCmd);
  EXPECT_EQ(received[1].frame.command, DldWriteMemCmd);
  EXPECT_EQ(received[2].frame.command, GetVersionCmd);
}

// Every preamble goes unanswered, so the head's run fails in its idle step with PreambleNoRspErr,
// logged as ret=0x70. The record holds that error with nothing processed, and no transfer reaches
// the ROM.
TEST_F(AgentDownload, UnansweredHeadPreambleFailsTheRecordAndSendsNoBody) {
  sim.board.rom.Faults().Always(DownloadSide::kPreamble, Fault::Silence());
  LogCapture capture;
  EXPECT_EQ(sim.manager.TryDownload(sim.port, agent, 0), PreambleNoRspErr);
  EXPECT_TRUE(capture.Contains("Download->DLDIdleProcess failed, ImageId=0x54494d48, ret=0x70"));
  EXPECT_EQ(Record().dldstate, tarvel::gdldfail);
  EXPECT_EQ(Record().dlderrval, PreambleNoRspErr);
  EXPECT_EQ(Record().processize, 0);
  EXPECT_TRUE(RomTransfers().empty());
}

TEST_F(AgentDownload, FailedBodyLeavesTheHeadCounted) {
  // The head's run answers the first select, so the second one belongs to the body. Refusing it
  // fails the download after the head has gone through.
  sim.board.rom.Faults().At(SelImageCmd, 2, Fault::Nack(0x77));
  EXPECT_EQ(sim.manager.TryDownload(sim.port, agent, 0), NACK);
  EXPECT_EQ(Record().dldstate, tarvel::gdldfail);
  EXPECT_EQ(Record().dlderrval, NACK);
  // The head's length stays counted in processize even though the body failed.
  EXPECT_EQ(Record().processize, int64_t(agent->loaded()->head_length()));
}

// Once the sync-detection step has started, a failed preamble leaves the record re-syncing with no
// error value, instead of gdldfail.
TEST_F(AgentDownload, WatchedAgentReadsReSyncingInsteadOfFailed) {
  sim.manager.SetDLDSynDetStepStart();
  // The record is created again here, after the step has started; SetUp had already created it
  // before the step.
  sim.manager.DLDStatInit(agent);
  sim.board.rom.Faults().Always(DownloadSide::kPreamble, Fault::Silence());
  EXPECT_EQ(sim.manager.TryDownload(sim.port, agent, 0), PreambleNoRspErr);
  EXPECT_EQ(Record().dldstate, tarvel::gdldfailsyning);
  EXPECT_EQ(Record().dlderrval, 0);
}

// An image no longer than its head is refused before anything is sent, and the host sees
// the failure in the record rather than a record left waiting.
TEST_F(AgentDownload, ImageNoLongerThanItsHeadIsRecordedAsFailed) {
  // An unloaded image has size 0, as the logged "imginfo.size=0 too small" shows, so TryDownload
  // returns ImageSizeErr.
  auto empty = images.Unloaded("agentboot");
  sim.manager.DLDStatInit(empty);
  LogCapture capture;
  EXPECT_EQ(sim.manager.TryDownload(sim.port, empty, 0), tarvel::ImageSizeErr);
  EXPECT_TRUE(capture.Contains("imginfo.size=0 too small"));
  // No write at all reaches the port, not even a preamble.
  EXPECT_TRUE(sim.port.Writes().empty());
  const auto record = sim.manager.GetDLDStat(*empty);
  EXPECT_EQ(record->dldstate, tarvel::gdldfail);
  EXPECT_EQ(record->dlderrval, tarvel::ImageSizeErr);
}

// Every outcome of a run becomes a code; a user interrupt after the preamble disconnects.
struct RunRow {
  const char* name;
  // True runs DownloadVagueEst, false runs Download.
  bool vague;
  // Applied to a fresh SimLine before the run: it sets faults, an interrupt at a given write, or
  // the remap settings.
  std::function<void(SimLine&)> arrange;
  int ret;
  // The expected Thread1 log lines starting with "Download->", in order; an empty list means none.
  std::vector<std::string> lines;
  // How many DisconnectCmd frames the board side is expected to receive.
  size_t disconnects;
};

const std::vector<RunRow>& RunRows() {
  static const std::vector<RunRow> rows = {
      {"preamble interrupted", false, [](SimLine& s) { s.board.InterruptAtWrite(1); }, tarvel::DownloadBreakError,
       {"Download->DLDIdleProcess DownloadBreak, ImageId=0x54494d48"}, 0},
      {"preamble port failure", false, [](SimLine& s) { s.port.FailWriteAt(1); }, tarvel::LineExceptError,
       {"Download->DLDIdleProcess except"}, 0},
      {"remap refused", false,
       [](SimLine& s) {
         s.manager.DldRemapFlag = 1;
         s.manager.DldRemapAddr = 4;
         // In a normal run the remap is refused on its first memory write. In the vague rows it is
         // refused on the address assignment.
         s.board.rom.Faults().At(DldWriteMemCmd, 1, Fault::Nack(0x42));
       },
       NACK, {"Download->DLDEstRemapProcess failed, ImageId=0x54494d48, ret=0x1"}, 0},
      {"remap interrupted", false,
       [](SimLine& s) {
         s.manager.DldRemapFlag = 1;
         s.manager.DldRemapAddr = 4;
         s.board.InterruptAtWrite(3);  // two preamble writes, then the first remap command
       },
       tarvel::DownloadBreakError, {"Download->DLDEstRemapProcess break, ImageId=0x54494d48, ret=0x0"}, 2},
      {"remap value too wide", false,
       [](SimLine& s) {
         s.manager.DldRemapFlag = 1;
         // An address that does not fit in 32 bits ends in the remap's except branch, which is
         // returned as LineExceptError.
         s.manager.DldRemapAddr = int64_t(1) << 32;
       },
       tarvel::LineExceptError, {"Download->DLDEstRemapProcess except"}, 0},
      {"transfer refused", false, [](SimLine& s) { s.board.rom.Faults().At(VerifyImageCmd, 1, Fault::Nack(0x42)); },
       NACK, {"Download->DLDEstablishProcsss failed, ImageId=0x54494d48, ret=0x1"}, 0},
      {"transfer interrupted", false, [](SimLine& s) { s.board.InterruptAtWrite(4); }, tarvel::DownloadBreakError, {},
       2},
      {"transfer interrupted, disconnect unanswered", false,
       [](SimLine& s) {
         s.board.InterruptAtWrite(4);
         // With the disconnect never answered, its exchange gives up after three tries of two
         // writes each. That gives the six disconnects the row expects, and the run returns the
         // time-out code rather than the break.
         s.board.rom.Faults().Always(DisconnectCmd, Fault::Silence());
       },
       tarvel::UartReadWriteTimeOutErr, {}, 6},
      {"short data head answer", false,
       [](SimLine& s) { s.board.rom.Faults().At(DataHeadCmd, 1, Fault::Data({1, 2})); }, tarvel::LineExceptError,
       {"Download->DLDEstablishProcsss except"}, 0},
      {"vague: remap interrupted", true,
       [](SimLine& s) {
         s.manager.DldRemapFlag = 1;
         s.manager.DldRemapAddr = 4;
         // A vague run sends no preamble, so its first write is already the first remap command,
         // where a normal run needs write 3.
         s.board.InterruptAtWrite(1);
       },
       tarvel::DownloadBreakError, {"Download->DLDVagueEstRemap break, ImageId=0x54494d48, ret=0x0"}, 2},
      {"vague: remap refused", true,
       [](SimLine& s) {
         s.manager.DldRemapFlag = 1;
         s.manager.DldRemapAddr = 4;
         s.board.rom.Faults().At(DldAssMemAddrCmd, 1, Fault::Nack(0x42));
       },
       NACK, {"Download->DLDVagueEstRemap failed, ImageId=0x54494d48, ret=0x1"}, 0},
      {"vague: remap value too wide", true,
       [](SimLine& s) {
         s.manager.DldRemapFlag = 1;
         // -1 is out of range for the remap, just as 1 << 32 is in the normal run.
         s.manager.DldRemapAddr = -1;
       },
       tarvel::LineExceptError, {"Download->DLDVagueEstRemap except"}, 0},
      {"vague: transfer refused", true, [](SimLine& s) { s.board.rom.Faults().At(GetVersionCmd, 1, Fault::Nack(0x42)); },
       NACK,
       {"Download->DownloadVagueEst start", "Download->DownloadVagueEst failed, ImageId=0x54494d48, ret=0x1",
        "Download->DownloadVagueEst end"},
       0},
      {"vague: transfer interrupted", true, [](SimLine& s) { s.board.InterruptAtWrite(2); }, tarvel::DownloadBreakError,
       {"Download->DownloadVagueEst start"}, 2},
      {"vague: short data head answer", true,
       [](SimLine& s) { s.board.rom.Faults().At(DataHeadCmd, 1, Fault::Data({1})); }, tarvel::LineExceptError,
       {"Download->DownloadVagueEst start", "Download->DownloadVagueEst except"}, 0},
  };
  return rows;
}

class RunTable : public ::testing::TestWithParam<RunRow> {};

// Each row runs one download of a 300-byte pattern head under the TIM id on a fresh ROM-mode line.
// It then compares the return code, the Download-> log lines and the disconnect count.
TEST_P(RunTable, OutcomeBecomesACode) {
  const RunRow& row = GetParam();
  SimLine sim(BoardMode::Rom);
  row.arrange(sim);
  const Bytes head = PatternBytes(300);
  LogCapture capture;
  const int ret = row.vague ? sim.manager.DownloadVagueEst(sim.port, head, TIMIDENTIFIER)
                            : sim.manager.Download(sim.port, head, TIMIDENTIFIER);
  EXPECT_EQ(ret, row.ret);
  std::vector<std::string> lines;
  for (const auto& text : capture.Texts("Thread1")) {
    // rfind from position 0 only matches at the start, so this is a prefix test.
    if (text.rfind("Download->", 0) == 0) lines.push_back(text);
  }
  EXPECT_EQ(lines, row.lines);
  size_t disconnects = 0;
  // The comparison yields a bool, which adds 0 or 1 to the count.
  for (const auto& received : sim.side().Received()) disconnects += received.frame.command == DisconnectCmd;
  EXPECT_EQ(disconnects, row.disconnects);
  // Clears the interrupt that some rows arrange, so it does not reach the next row.
  ClearInterrupt();
}

INSTANTIATE_TEST_SUITE_P(Runs, RunTable, ::testing::ValuesIn(RunRows()), testing::RowName());

// The whole road on one port: the pins put the board into its ROM, the agent goes down to it
// and starts, then an image goes to the agent.
TEST(BoardRoad, ResetIntoRomAgentDownloadThenImageToTheAgent) {
  TestImages images;
  SimLine sim(BoardMode::App);
  sim.port.set_dtr(false);  // reset held, boot asserted
  sim.port.set_rts(false);
  sim.port.set_dtr(true);   // reset released while boot is asserted: the ROM runs
  sim.port.set_rts(true);
  // DTR and RTS, switched in this order, have taken the board out of its application and into the
  // ROM.
  ASSERT_EQ(sim.board.mode(), BoardMode::Rom);

  auto agent = images.Loaded("agentboot", PatternBytes(3000), TestImages::Options().Id(OBMIDENTIFIER));
  auto system = images.Loaded("system", PatternBytes(70000));
  sim.manager.DLDStatInit(agent);
  ASSERT_EQ(sim.manager.TryDownload(sim.port, agent, OBMIDENTIFIER), 0);
  EXPECT_EQ(sim.board.mode(), BoardMode::Agent);

  sim.manager.DLDStatInit(system);
  // DLDPreSync runs against the now-running agent before the system image goes down.
  ASSERT_EQ(sim.manager.DLDPreSync(sim.port), 0);
  ASSERT_EQ(sim.manager.TryDownloadForm(sim.port, system, DKBIDENTIFIER), 0);
  const ByteView sent = system->loaded()->data();
  // The last image the agent assembled equals the system image's loaded bytes exactly.
  EXPECT_EQ(sim.board.agent.Images().back().Assembled(), Bytes(sent.begin(), sent.end()));
  EXPECT_EQ(sim.manager.GetDLDStat(*agent)->dldstate, tarvel::gdldsuccess);
  EXPECT_EQ(sim.manager.GetDLDStat(*system)->dldstate, tarvel::gdldsuccess);
  // The processed size reported is the system image's, which was downloaded last.
  EXPECT_EQ(sim.manager.GetDLDProcSize(), system->size());
  // The board passed through reset into the ROM and then the agent, each step recorded once and in
  // order.
  EXPECT_EQ(sim.board.ModeHistory(),
            (std::vector<BoardMode>{BoardMode::App, BoardMode::Reset, BoardMode::Rom, BoardMode::Agent}));
}

}  // namespace
}  // namespace flash::download
