// The exchange loop's retries, waits and refusal policy, and the agent sync, on virtual time.
#include <vector>

#include "agent_fixture.h"
#include "agentcmd/lpc_constants.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

using agentcmd::LpcBurnOne;
using agentcmd::LpcFlhBlkRead;

// One run of the exchange: faults gives what the agent does on try 1, 2 and so on, sends counts
// the frames the agent got and sleeps lists the virtual waits in order.
struct ExchangeCase {
  const char* name;
  int command;
  std::vector<Fault> faults;  // try 1, 2, ...
  int result;
  int sends;
  std::vector<double> sleeps;
};

class ExchangeLoop : public AgentTest {};

TEST_F(ExchangeLoop, RetriesWaitsAndRefusalsFollowThePolicy) {
  const Fault silent = Fault::Silence();
  const Fault incomplete = Fault::ShortFrame(8);
  // Three silent tries end with a timeout after three sends, while silence followed by incomplete
  // frames goes on to five sends and MsgMaxCntErr. Bad checksums and wrong sequences wait 0.1 s
  // and resend. A refusal is retried only with CrcCheckError or LenCrcCheckError; any other code,
  // or none, ends at once with NACK. A failed flash block read adds a 1 s wait after the 0.1 s.
  const ExchangeCase cases[] = {
      {"answered at once", LpcBurnOne, {}, 0, 1, {}},
      {"three silent answers", LpcBurnOne, {silent, silent, silent}, tarvel::UartReadWriteTimeOutErr, 3,
       {1, 1, 1, 1.2}},
      {"two silent then three incomplete", LpcBurnOne, {silent, silent, incomplete, incomplete, incomplete},
       tarvel::MsgMaxCntErr, 5, {1, 1, 1, 1, 1}},
      {"bad checksum then good", LpcBurnOne, {Fault::BadCrc()}, 0, 2, {0.1}},
      {"five bad checksums", LpcBurnOne, std::vector<Fault>(5, Fault::BadCrc()), tarvel::MsgMaxCntErr, 5,
       {0.1, 0.1, 0.1, 0.1, 0.1}},
      {"wrong sequence then good", LpcBurnOne, {Fault::WrongSequence()}, 0, 2, {0.1}},
      {"refusal with a retried code", LpcBurnOne, {Fault::Nack(tarvel::CrcCheckError)}, 0, 2, {0.1}},
      {"refusal with LenCrcCheckError", LpcBurnOne, {Fault::Nack(tarvel::LenCrcCheckError)}, 0, 2, {0.1}},
      {"refusal with another code", LpcBurnOne, {Fault::Nack(0x1234)}, agentcmd::NACK, 1, {}},
      {"refusal without a code", LpcBurnOne, {[] { Fault f = Fault::Status(1); f.data = Bytes{}; return f; }()},
       agentcmd::NACK, 1, {}},
      {"flash block check failure waits longer", LpcFlhBlkRead, {Fault::WrongSequence()}, 0, 2, {0.1, 1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent.faults.Clear();
    // Faults are keyed by command and try number, so a try without a fault gets a normal answer.
    for (size_t i = 0; i < c.faults.size(); ++i) agent.faults.At(c.command, int(i) + 1, c.faults[i]);
    timing->ClearWaits();
    logs.Clear();
    args.imgid = 0x444B4249;
    args.memaddr = tarvel::APFlashBaseAddr;
    args.memlen = 0x10000;
    args.memrbf = "block.bin";
    // The burn trigger and the 64 KiB flash block read share the exchange loop; the args above
    // serve both.
    const int result = c.command == LpcBurnOne ? manager.LPCBurnOneTrig(args) : manager.LPCFlhBlk64KRd(args);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(agent.faults.Tries(c.command), c.sends);
    EXPECT_EQ(timing->Sleeps(), c.sleeps);
    // DumpAll is logged on each failure and never on success.
    EXPECT_EQ(logs.Contains("DumpAll:"), c.result != 0);
  }
}

TEST_F(ExchangeLoop, TheSameFrameGoesOutOnEveryTryWithSequenceZero) {
  agent.faults.At(LpcBurnOne, 1, Fault::BadCrc());
  args.imgid = 7;
  ASSERT_EQ(manager.LPCBurnOneTrig(args), 0);
  ASSERT_EQ(port->Writes().size(), 2u);
  // The retry resends the same bytes, the sequence byte included.
  EXPECT_EQ(port->Writes()[0], port->Writes()[1]);
  EXPECT_EQ(port->Writes()[0][1], 0);
  EXPECT_TRUE(logs.Contains("MsgProcess: CheckRsp Ret=0x5"));
}

TEST_F(ExchangeLoop, ExhaustedRetriesNameMaxErrCount) {
  agent.faults.Always(LpcBurnOne, Fault::BadCrc());
  EXPECT_EQ(manager.LPCBurnOneTrig(args), tarvel::MsgMaxCntErr);
  EXPECT_TRUE(logs.Contains("MsgProcess: RecvRsp Ret=0xd, exceed MaxErrCount=4 "));
}

class AgentSync : public AgentTest {};

TEST_F(AgentSync, FirstEchoSucceedsRestoresTheTimeoutAndMarksTheLine) {
  EXPECT_EQ(manager.LPCSyncProcess(args), 0);
  // One successful try writes the sync word twice.
  EXPECT_EQ(port->Written(), (Bytes{0xCD, 0xD3, 0x02, 0x2B, 0xCD, 0xD3, 0x02, 0x2B}));
  EXPECT_EQ(port->timeout(), 1.0);
  EXPECT_EQ(manager.GetSyncStat(), 1);
  EXPECT_TRUE(logs.Contains("LPCSetSyncStat(1)"));
}

TEST_F(AgentSync, SilentAgentUsesAllTriesAndStillRestoresTheTimeout) {
  struct Case {
    int sync_stat;
    int64_t max_preamble_cnt;
    int tries;
  };
  // Each try writes two words. With sync stat 0 the line gets max_preamble_cnt tries, 16 here; a
  // line already synced gets 4 however large the count; a count of 0 sends nothing and still
  // fails.
  for (const Case c : {Case{0, 16, 16}, Case{1, 16, 4}, Case{0, 0, 0}}) {
    agent.faults.Clear();
    agent.faults.Always(SimAgent::kSyncWordKey, Fault::Silence());
    port->ClearRecord();
    logs.Clear();
    manager.SetSyncStat(c.sync_stat);
    args.max_preamble_cnt = c.max_preamble_cnt;
    EXPECT_EQ(manager.LPCSyncProcess(args), tarvel::PreambleNoRspErr);
    EXPECT_EQ(port->Writes().size(), size_t(2 * c.tries));
    EXPECT_TRUE(logs.Contains("LPC Preamble Received No Response " + std::to_string(c.tries) + " Times"));
    EXPECT_EQ(port->timeout(), 1.0);  // not left at the sync's 0.5 s
    // A failed sync clears the sync stat.
    EXPECT_EQ(manager.GetSyncStat(), 0);
  }
}

TEST_F(AgentSync, WrongEchoIsDrainedAndTheNextTryWins) {
  // The first four echoed bytes are logged as the wrong echo and the two left over are drained and
  // logged; after a 0.1 s wait the second try is answered.
  Fault wrong = Fault::WrongEcho({1, 2, 3, 4, 5, 6});
  agent.faults.At(SimAgent::kSyncWordKey, 1, wrong);
  EXPECT_EQ(manager.LPCSyncProcess(args), 0);
  EXPECT_TRUE(logs.Contains("LPC Sync Preamble Received Rsp err:01020304 "));
  EXPECT_TRUE(logs.Contains("LPC Sync Preamble Received unexpected 0506"));
  EXPECT_EQ(timing->Sleeps(), std::vector<double>{0.1});
}

TEST_F(AgentSync, PortFailureIsABreakAndStillRestoresTheTimeout) {
  port->FailWriteAt(1);
  EXPECT_EQ(manager.LPCSyncProcess(args), tarvel::DownloadBreakError);
  EXPECT_TRUE(logs.Contains("LPCSyncProcess except"));
  EXPECT_TRUE(logs.Contains("exception flash::SerialError: write to " + port->port() +
                            " failed: injected failure of write call 1"));  // what went wrong, on a debug line
  EXPECT_EQ(port->timeout(), 1.0);
  // With no port at all the sync also ends in DownloadBreakError.
  args.ser.reset();
  EXPECT_EQ(manager.LPCSyncProcess(args), tarvel::DownloadBreakError);
}

// A sync word cut short is a port failure, like any other short write: the agent might echo
// the whole word that the two pieces happen to form.
TEST_F(AgentSync, ShortWriteOfEitherSyncWordIsABreak) {
  // The port's write calls count on: the first sync fails at its first word (call 1), the
  // second at its second word (calls 2 and 3).
  for (const int write_call : {1, 3}) {
    SCOPED_TRACE(write_call);
    // The given write call takes only two bytes.
    port->ShortWriteAt(write_call, 2);
    logs.Clear();
    EXPECT_EQ(manager.LPCSyncProcess(args), tarvel::DownloadBreakError);
    EXPECT_TRUE(logs.Contains("LPCSyncProcess except"));
    EXPECT_EQ(manager.GetSyncStat(), 0);
    EXPECT_EQ(port->timeout(), 1.0);
  }
}

TEST_F(AgentSync, StateOperationsLogAsTheLineExpects) {
  manager.ResetSyncStat();
  manager.SetSyncStat(1);
  // A second SetSyncStat with the same value logs nothing.
  manager.SetSyncStat(1);
  EXPECT_EQ(logs.Texts("Thread1"), (std::vector<std::string>{"ResetSyncStat", "LPCSetSyncStat(1)"}));
  // Detect values 1 and 2 give detect mode 1; 0 and 3 give 0.
  for (const auto& [detect, mode] : {std::pair{0, 0}, {1, 1}, {2, 1}, {3, 0}}) {
    line.detect = detect;
    EXPECT_EQ(manager.GetDetectMode(), mode);
  }
}

}  // namespace
}  // namespace flash::testing
