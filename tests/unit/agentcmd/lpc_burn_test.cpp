// Burn trigger, burn status and system reset through the simulated agent.
#include "agent_fixture.h"
#include "agentcmd/lpc_constants.h"
#include "agentcmd/payload_cells.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

using agentcmd::LpcBurnOne;
using agentcmd::LpcGetBurnStatus;
using agentcmd::LpcSysReset;

class BurnRoad : public AgentTest {};

// The plain payload is imgid's four bytes, lowest first. A nonzero storage adds 0x01 and then the
// storage id, while storage 0 sent through the extended trigger gives the plain payload.
TEST_F(BurnRoad, TriggerPayloadsCarryTheStorageOnlyWhenGiven) {
  struct Case {
    const char* name;
    int64_t imgid;
    std::optional<int> storage;  // nullopt: the plain trigger
    Bytes payload;
  };
  const Case cases[] = {
      {"plain", 0x444B4249, std::nullopt, {0x49, 0x42, 0x4B, 0x44}},
      {"CP storage", 0x43504249, tarvel::StorIdCpFlash, {0x49, 0x42, 0x50, 0x43, 0x01, uint8_t(tarvel::StorIdCpFlash)}},
      {"storage 0", 0x43504249, 0, {0x49, 0x42, 0x50, 0x43}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared each round, so the single LpcBurnOne counted belongs to this case.
    agent.commands.received.clear();
    args.imgid = c.imgid;
    agentcmd::LPCOptPara opt;
    if (c.storage) opt.SetOptStorage(*c.storage);
    EXPECT_EQ(c.storage ? manager.LPCBurnOneExtTrig(args, opt) : manager.LPCBurnOneTrig(args), 0);
    ASSERT_EQ(Received(LpcBurnOne).size(), 1u);
    EXPECT_EQ(Received(LpcBurnOne)[0].Data, c.payload);
    EXPECT_EQ(agent.commands.announced_image, uint32_t(c.imgid));
  }
  EXPECT_TRUE(logs.Contains("LPCBurnOneTrig start       \t\t\t******"));
  EXPECT_TRUE(logs.Contains("LPCBurnOneTrig(Ext) start       \t\t\t******"));
}

TEST_F(BurnRoad, BurnStatusIsTheAgentsUnsignedValue) {
  args.imgid = 0x53595349;
  for (const uint32_t status : {0u, 5u, 0x12345678u, 0xFFFFFFFFu}) {
    // The agent keeps a status per image id, and the trigger goes first so the query asks about
    // the same image.
    agent.chip.burn_status[uint32_t(args.imgid)] = status;
    ASSERT_EQ(manager.LPCBurnOneTrig(args), 0);
    // 0xFFFFFFFF must come back as 4294967295, not -1: the status is widened as unsigned.
    EXPECT_EQ(manager.LPCGetBurnStat(args), int64_t(status));
  }
}

TEST_F(BurnRoad, FailedStatusExchangesGiveTheirCodeNeverAStatus) {
  // A NACK on the first try returns the NACK code, not a status.
  agent.faults.At(LpcGetBurnStatus, 1, Fault::Nack(0x55));
  EXPECT_EQ(manager.LPCGetBurnStat(args), agentcmd::NACK);
  agent.faults.Clear();
  agent.faults.Always(LpcGetBurnStatus, Fault::Data({1, 2}));  // refused by the length check
  EXPECT_EQ(manager.LPCGetBurnStat(args), tarvel::MsgMaxCntErr);
}

TEST_F(BurnRoad, ResetAcknowledgementDamagedButRecognisableCounts) {
  struct Case {
    const char* name;
    std::optional<Fault> first;
    int sends;
    bool restarted;  // the last answer went out whole: the chip restarts after it
  };
  // A bad-checksum answer whose data is emptied.
  Fault bare = Fault::BadCrc();
  bare.data = Bytes{};
  const Case cases[] = {
      {"intact", std::nullopt, 1, true},
      {"wrong checksum, acknowledgement data", Fault::BadCrc(), 1, false},
      {"wrong checksum, no data", bare, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent.faults.Clear();
    // Set every round because a completed reset clears it.
    agent.running = true;
    if (c.first) agent.faults.At(LpcSysReset, 1, *c.first);
    EXPECT_EQ(manager.LPCSysReset(args), 0);
    // An answer with a bad checksum that still carries the acknowledgement data is accepted after
    // one send, while a bare one is sent again.
    EXPECT_EQ(agent.faults.Tries(LpcSysReset), c.sends);
    // The chip restarts only after an answer that went out whole.
    EXPECT_EQ(agent.running, !c.restarted);
  }
}

TEST(SimAgentOnTheBoard, SyncsAndAResetSendsTheBoardToANormalBoot) {
  ScopedVirtualTiming timing;
  SimAgent agent;
  Board board;
  // The board passes port traffic to the handler registered for its current mode.
  board.AddHandler(BoardMode::Agent, &agent);
  auto port = std::make_shared<FakeSerialPort>();
  port->SetPeer(&board);
  port->open();  // both lines at their default level: reset released
  port->set_timeout(1.0);
  board.SetMode(BoardMode::Agent);
  TestLine line;
  agentcmd::LPCManage manager(line);
  Args args;
  args.ser = port;
  EXPECT_EQ(manager.LPCSyncProcess(args), 0);
  EXPECT_EQ(manager.LPCSysReset(args), 0);
  // After the reset the board runs in App mode, where no agent handler answers, so the next sync
  // gets no preamble.
  EXPECT_EQ(board.mode(), BoardMode::App);
  EXPECT_EQ(manager.LPCSyncProcess(args), tarvel::PreambleNoRspErr);  // no agent after the reset
}

}  // namespace
}  // namespace flash::testing
