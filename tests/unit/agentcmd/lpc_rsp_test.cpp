/*
 * Tests how LPCRsp reads and judges one agent answer to an LPCCmd. In the table test a
 * OneAnswerAgent sits behind the fake serial port: when the host's Send writes a frame, it decodes
 * it with the board's codec and feeds back the case's answer, so RecvRsp reads a real encoded
 * answer and CheckRsp, run only when RecvRsp returned 0, judges it. Each case fixes both results,
 * the data bytes kept, the refusal code, the head bytes read, the virtual waits and the log lines
 * that must appear. Separate tests cover the received length byte, a short head, the reset length
 * repair, the reset recognition and DumpAll.
 */
#include "agentcmd/lpc_rsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "agentcmd/agent_trace.h"
#include "agentcmd/lpc_cmd.h"
#include "agentcmd/lpc_constants.h"
#include "agentcmd/lpc_info.h"
#include "sim/agent_codec.h"
#include "siblings/cormish.h"
#include "common/tarvel.h"
#include "support/fake_serial_port.h"
#include "support/log_capture.h"
#include "support/virtual_timing.h"

namespace flash::agentcmd {
namespace {

using flash::testing::AcceptAnswer;
using flash::testing::AgentAnswer;
using flash::testing::AgentCommand;
using flash::testing::FakeSerialPort;
using flash::testing::FlashBlockAnswer;
using flash::testing::NackAnswer;
using flash::testing::SysResetAckAnswer;

// The agent's side for one exchange: decodes what the host wrote with the board's codec and
// puts the case's answer on the line.
class OneAnswerAgent : public flash::testing::SerialPeer {
 public:
  explicit OneAnswerAgent(std::function<Bytes(const AgentCommand&)> answer) : answer_(std::move(answer)) {}
  // The host's frame must decode cleanly, so a badly built command fails the case before any
  // answer is fed.
  void OnWrite(ByteView data, FakeSerialPort& port) override {
    const auto decoded = flash::testing::DecodeAgentCommand(data);
    ASSERT_EQ(decoded.status, flash::testing::AgentDecodeStatus::Ok);
    port.Feed(answer_(decoded.command));
  }

 private:
  std::function<Bytes(const AgentCommand&)> answer_;
};

Bytes Wire(const AgentAnswer& answer) { return answer.Encode(); }
// The answer is taken by value and the changed copy returned, so a case can alter one field of a
// built answer.
AgentAnswer With(AgentAnswer answer, const std::function<void(AgentAnswer&)>& change) {
  change(answer);
  return answer;
}
// The reset hits the length byte after the agent computed its FCS.
Bytes DamageLengthByte(Bytes frame, uint8_t value) {
  // Byte 5 of the six-byte answer head is its length byte.
  frame[5] = value;
  return frame;
}
// A cut frame is an answer that stops arriving partway, which RecvRsp meets as a timeout.
Bytes Cut(Bytes frame, size_t keep) {
  frame.resize(keep);
  return frame;
}

// A record built through LPCEFuseRWCell carries its own valid check; one word is set so the record
// is not all defaults.
Bytes GoodEFuseRecord() {
  cormish::LPCEFuseRWCell cell("Thread0");
  cell.Words[3] = 0xCAFEF00D;
  return cell.to_bytes();
}

struct AnswerCase {
  const char* what;
  int command;
  std::function<Bytes(const AgentCommand&)> answer;
  int recv;                            // RecvRsp's result
  int check;                           // CheckRsp's result, when RecvRsp gave 0
  int data_read = -1;                  // bytes in Rsp.Data; -1: no value
  std::vector<std::string> logs = {};  // lines that must be among the line's log
  std::vector<double> sleeps = {};
  // Refusal code that the answer leaves in NackErrorCode; 0 when there is none.
  uint32_t nack_code = 0;
  // Head bytes that RecvRsp read; a full head is 6.
  int readfixlen = 6;
};

constexpr int Uart = tarvel::UartReadWriteTimeOutErr;

// Response checks in their order, the flash-block length rule, the reset length repair and
// the reset acknowledgement recognition.
const std::vector<AnswerCase>& AnswerCases() {
  // The FCS is judged before the command: a bad FCS with command 0x99 gives CrcCheckError, not a
  // mismatch. The command goes out with sequence 7, so an answer with 8 is logged as a sequence
  // error. Status NACK is a refusal with or without a code; status 2 passes. LpcGetBurnStatus
  // needs exactly 4 data bytes and LpcEFuseRead exactly EFuseReadRspCellLen, while an e-fuse burn
  // answer of any length passes.
  static const std::vector<AnswerCase> cases = {
      {"intact answer", LpcMemRead, [](auto& c) { return Wire(AcceptAnswer(c, Bytes(16, 0x11))); }, 0, 0, 16},
      {"length byte 0", LpcFlashErase, [](auto& c) { return Wire(AcceptAnswer(c)); }, 0, 0, 0},
      {"silence", LpcMemRead, [](auto&) { return Bytes{}; }, Uart, 0, -1, {"Rsp.RecvRsp:", "MsgFix.__len__()=0"},
       {}, 0, 0},
      {"three head bytes", LpcMemRead, [](auto& c) { return Cut(Wire(AcceptAnswer(c)), 3); }, Uart, 0, -1,
       {"MsgFix.__len__()=3"}, {}, 0, 3},
      {"short data", LpcMemRead, [](auto& c) { return Cut(Wire(AcceptAnswer(c, Bytes(8, 1))), 10); }, Uart, 0, -1,
       {"MsgData.__len__()=4"}},
      {"short FCS", LpcMemRead, [](auto& c) { return Cut(Wire(AcceptAnswer(c, Bytes(8, 1))), 16); }, Uart, 0, -1,
       {"FCSData.__len__()=2"}},
      {"bad CRC is tested before the command", LpcMemRead,
       [](auto& c) { return Wire(With(AcceptAnswer(c), [](auto& a) { a.BadFcs = true; a.Command = 0x99; })); },
       0, tarvel::CrcCheckError, 0},
      {"other command", LpcMemRead,
       [](auto& c) { return Wire(With(AcceptAnswer(c), [](auto& a) { a.Command = LpcMemWrite; })); }, 0,
       tarvel::CommandMissMatchErr, 0, {"CheckRsp Fail:self.Command=0x22 Cmd.Command=0x21"}},
      {"other sequence", LpcMemRead,
       [](auto& c) { return Wire(With(AcceptAnswer(c), [](auto& a) { a.Sequence += 1; })); }, 0,
       tarvel::SequenceCheckError, 0, {"Cmd.Command=0x21 self.Sequence=0x8, Cmd.Sequence=0x7"}},
      {"wrong check bytes", LpcMemRead,
       [](auto& c) { return Wire(With(AcceptAnswer(c), [](auto& a) { a.NCID = 0xB4; })); }, 0,
       tarvel::CommandIDError, 0},
      {"refusal with a code", LpcMemRead, [](auto& c) { return Wire(NackAnswer(c, 0x04030201)); }, 0, NACK, 4, {},
       {}, 0x04030201},
      {"refusal without a code", LpcMemRead,
       [](auto& c) { return Wire(With(AcceptAnswer(c, {1, 2}), [](auto& a) { a.Status = NACK; })); }, 0, NACK, 2},
      {"refused flash block is read by its length", LpcFlhBlkRead,
       [](auto& c) { return Wire(NackAnswer(c, tarvel::CrcCheckError)); }, 0, NACK, 4, {}, {},
       tarvel::CrcCheckError},
      {"status 2 is no refusal", LpcMemRead,
       [](auto& c) { return Wire(With(AcceptAnswer(c), [](auto& a) { a.Status = 2; })); }, 0, 0, 0},
      {"burn status of 4 bytes", LpcGetBurnStatus, [](auto& c) { return Wire(AcceptAnswer(c, {1, 0, 0, 0})); }, 0, 0,
       4},
      {"burn status of 12 bytes", LpcGetBurnStatus, [](auto& c) { return Wire(AcceptAnswer(c, Bytes(12, 0))); }, 0,
       tarvel::RspDataLenErr, 12, {"CheckRsp LpcGetBurnStatus Lenth(12) != 4"}},
      {"e-fuse record", LpcEFuseRead, [](auto& c) { return Wire(AcceptAnswer(c, GoodEFuseRecord())); }, 0, 0,
       int(cormish::EFuseReadRspCellLen)},
      {"e-fuse answer of the wrong length", LpcEFuseRead, [](auto& c) { return Wire(AcceptAnswer(c, Bytes(8, 0))); },
       0, tarvel::RspDataLenErr, 8, {"CheckRsp Lenth(8) != EFuseReadRspCellLen(72)"}},
      {"e-fuse record failing its own check is retried", LpcEFuseRead,
       [](auto& c) {
         Bytes record = GoodEFuseRecord();
         // One flipped byte breaks the record's own check while its length stays right, which
         // CheckRsp reports as CrcCheckError.
         record[10] ^= 1;
         return Wire(AcceptAnswer(c, record));
       },
       0, tarvel::CrcCheckError, int(cormish::EFuseReadRspCellLen)},
      {"e-fuse burn answer of any length", LpcEFuseBurn, [](auto& c) { return Wire(AcceptAnswer(c, Bytes(3, 0))); },
       0, 0, 3},
      {"flash block of 65536 bytes", LpcFlhBlkRead,
       [](auto& c) { return Wire(FlashBlockAnswer(c, Bytes(MaxRspFlhBlkRdDataLen, 0xA5))); }, 0, 0,
       int(MaxRspFlhBlkRdDataLen)},
      {"flash block with length byte 0x10", LpcFlhBlkRead,
       [](auto& c) { return Wire(AcceptAnswer(c, Bytes(16, 0))); }, tarvel::CmdParaError, 0, -1,
       {"Rsp.RecvRsp:LpcFlhBlkRead LenthID 16 != 0xfa"}},
      {"reset acknowledgement", LpcSysReset, [](auto& c) { return Wire(SysResetAckAnswer(c)); }, 0, 0, 8,
       {"FixSysResetRspLen, start"}},
      {"reset length 200, 12 waiting: 8 read, likely a reset", LpcSysReset,
       [](auto& c) { return DamageLengthByte(Wire(SysResetAckAnswer(c)), 200); },
       0, 0, 8,
       {"FixSysResetRspLen, Lenth too long, in waiting 12", "FixSysResetRspLen loc1",
        "FixSysResetRspLen org len 200, new len8", "IsLikelyResetRsp command id match", "CheckRsp, Likely a reset rsp"},
       {0.5}},
      {"reset length 200, 8 waiting: 4 read", LpcSysReset,
       [](auto& c) { return DamageLengthByte(Wire(NackAnswer(c, 0x0A0B0C0D)), 200); }, 0,
       tarvel::CrcCheckError, 4, {"FixSysResetRspLen loc2", "IsLikelyResetRsp MatchCnt 0"}, {0.5}},
      {"reset length 1, 9 waiting: 4 read", LpcSysReset,
       [](auto& c) {
         // For LpcSysReset a length byte of 200, 1 or 0 is repaired from the bytes waiting after
         // the head, with a 0.5 s wait: a reset acknowledgement set to 200 or 0 leaves 12 waiting,
         // 8 data and 4 FCS, so 8 are read; a four-byte refusal set to 200 leaves 8, so 4. Here
         // length 1 plus one extra byte leaves 9 waiting and 4 data bytes are still read, while
         // 200 with only 3 waiting is kept and the data comes up short.
         Bytes frame = DamageLengthByte(Wire(NackAnswer(c, 0x0A0B0C0D)), 1);
         frame.push_back(0);
         return frame;
       },
       0, tarvel::CrcCheckError, 4, {"FixSysResetRspLen, Lenth too short, in waiting 9", "FixSysResetRspLen loc5"},
       {0.5}},
      {"reset length 0, 12 waiting: 8 read", LpcSysReset,
       [](auto& c) { return DamageLengthByte(Wire(SysResetAckAnswer(c)), 0); }, 0, 0, 8,
       {"FixSysResetRspLen loc4"}, {0.5}},
      {"reset length 6: no wait", LpcSysReset, [](auto& c) { return Wire(AcceptAnswer(c, Bytes(6, 0))); }, 0, 0, 6},
      {"reset length 200, 3 waiting: kept, then short", LpcSysReset,
       [](auto& c) { return Cut(Wire(With(AcceptAnswer(c), [](auto& a) { a.LengthByte = 200; })), 9); }, Uart, 0,
       -1, {"MsgData.__len__()=3"}, {0.5}},
      {"bad CRC, wrong CID, one 5A 7A pair: a reset", LpcSysReset,
       [](auto& c) {
         // The FCS fails and CID is wrong, but the data starts with a 5A 7A pair, so the reset
         // recognition counts one match and CheckRsp returns 0.
         return Wire(With(AcceptAnswer(c, {0x5A, 0x7A, 0, 0}), [](auto& a) { a.CID = 0; a.BadFcs = true; }));
       },
       0, 0, 4, {"IsLikelyResetRsp MatchCnt 1"}},
      {"bad CRC, wrong CID, pairs at odd offsets: no reset", LpcSysReset,
       [](auto& c) {
         // The 5A 7A pairs here start at odd offsets and are not counted, so the bad FCS stands.
         return Wire(With(AcceptAnswer(c, {0x7A, 0x5A, 0x7A, 0x5A, 0x7A, 0x5A, 0x7A, 0x5A}),
                          [](auto& a) { a.CID = 0; a.BadFcs = true; }));
       },
       0, tarvel::CrcCheckError, 8, {"IsLikelyResetRsp MatchCnt 0", "IsLikelyResetRsp Data 7a5a7a5a7a5a7a5a"}},
      {"bad CRC, one data byte: no reset", LpcSysReset,
       [](auto& c) { return Wire(With(AcceptAnswer(c, {0x5A}), [](auto& a) { a.BadFcs = true; })); }, 0,
       tarvel::CrcCheckError, 1, {"IsLikelyResetRsp MatchCnt 0"}, {0.5}},
      {"bad CRC on another command is no reset", LpcMemRead,
       [](auto& c) { return Wire(With(SysResetAckAnswer(c), [](auto& a) { a.BadFcs = true; })); }, 0,
       tarvel::CrcCheckError, 8},
  };
  // Built once on the first call and reused.
  return cases;
}

TEST(LPCRspThroughTheBoard, ChecksInOrderAndTheSpecialLengthRules) {
  flash::testing::ScopedVirtualTiming timing;
  for (const AnswerCase& c : AnswerCases()) {
    SCOPED_TRACE(c.what);
    // Waits and logs start empty for each case, so every case's sleeps and lines are its own.
    timing->ClearWaits();
    flash::testing::LogCapture logs;
    OneAnswerAgent agent(c.answer);
    FakeSerialPort port;
    port.SetPeer(&agent);
    port.open();
    port.set_timeout(1.0);

    LPCCmd cmd("Thread0");
    cmd.Reset();
    cmd.Command = c.command;
    // The answers echo sequence 7, which the other-sequence case moves to 8.
    cmd.Sequence = 7;
    LPCRsp rsp("Thread0");
    rsp.Reset();
    cmd.Send(port);
    ASSERT_EQ(rsp.RecvRsp(port, cmd), c.recv);
    // Checked whatever RecvRsp returned: 0 for silence, 3 for the cut head.
    EXPECT_EQ(rsp.readfixlen, c.readfixlen);
    if (c.recv == 0) {
      EXPECT_EQ(rsp.CheckRsp(cmd), c.check);
    }
    // -1 means no Data at all, as after a timeout or a refused flash-block length byte.
    EXPECT_EQ(rsp.Data ? int(rsp.Data->size()) : -1, c.data_read);
    EXPECT_EQ(rsp.NackErrorCode, c.nack_code);
    EXPECT_EQ(timing->Sleeps(), c.sleeps);
    const auto texts = logs.Texts("Thread0");
    for (const std::string& line : c.logs) {
      EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << "missing log line: " << line;
    }
    port.SetPeer(nullptr);
  }
}

TEST(LPCRspThroughTheBoard, FieldsKeepTheReceivedLengthByte) {
  flash::testing::ScopedVirtualTiming timing;
  OneAnswerAgent agent([](auto& c) { return Wire(FlashBlockAnswer(c, Bytes(MaxRspFlhBlkRdDataLen, 1))); });
  FakeSerialPort port;
  port.SetPeer(&agent);
  port.open();
  port.set_timeout(1.0);
  LPCCmd cmd("Thread0");
  cmd.Command = LpcFlhBlkRead;
  LPCRsp rsp("Thread0");
  cmd.Send(port);
  ASSERT_EQ(rsp.RecvRsp(port, cmd), 0);
  // The length byte is kept as received, FlhBlkRdRspFakeLen, not the 65536 data bytes, and with it
  // the FCS check passes; RspBytes holds the whole data between the 6-byte head and the 4-byte
  // FCS.
  EXPECT_EQ(rsp.Lenth, FlhBlkRdRspFakeLen);
  EXPECT_EQ(rsp.CheckCrc(cmd), 1);
  EXPECT_EQ(rsp.RspBytes().size(), 6 + MaxRspFlhBlkRdDataLen + 4);
  port.SetPeer(nullptr);
}

TEST(LPCRsp, HeadFieldsStayResetAfterAShortHead) {
  flash::testing::ScopedVirtualTiming timing;
  FakeSerialPort port;
  port.open();
  port.set_timeout(0.5);
  port.Feed(Bytes{0x21, 0x07, 0x4C});
  LPCCmd cmd("Thread0");
  cmd.Command = LpcMemRead;
  LPCRsp rsp("Thread0");
  EXPECT_EQ(rsp.RecvRsp(port, cmd), tarvel::UartReadWriteTimeOutErr);
  EXPECT_EQ(rsp.readfixlen, 3);
  // Three bytes arrived, yet RspBytes is 10 zero bytes: the partial head is not copied into the
  // fields.
  EXPECT_EQ(rsp.RspBytes(), Bytes(10, 0));
}

TEST(LPCRsp, ResetLengthRepairLeavesOtherCommandsAlone) {
  flash::testing::ScopedVirtualTiming timing;
  FakeSerialPort port;
  port.open();
  LPCCmd cmd("Thread0");
  cmd.Command = LpcMemRead;
  LPCRsp rsp("Thread0");
  // Lengths of 200 and 1 come back unchanged for a command other than LpcSysReset, and no wait is
  // taken.
  EXPECT_EQ(rsp.FixSysResetRspLen(200, port, cmd), 200u);
  EXPECT_EQ(rsp.FixSysResetRspLen(1, port, cmd), 1u);
  EXPECT_TRUE(timing->Sleeps().empty());
}

TEST(LPCRsp, IsLikelyResetRspComparesOnlyTheFirstEightBytes) {
  LPCRsp rsp("Thread0");
  EXPECT_EQ(rsp.IsLikelyResetRsp(), 0);  // no data
  // The 5A 7A pair at offset 8 lies past the first eight bytes, and CID and NCID are not yet CIDV
  // and NCIDV, so this is no reset.
  rsp.Data = Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0x7A};
  EXPECT_EQ(rsp.IsLikelyResetRsp(), 0);
  rsp.CID = CIDV;
  rsp.NCID = NCIDV;
  rsp.Data = Bytes(8, 0);
  EXPECT_EQ(rsp.IsLikelyResetRsp(), 1);  // right check bytes and 8 data bytes
}

TEST(LPCRsp, DumpAllWritesTheThreeDumps) {
  Trace().SetTraceInfo("42", std::string());  // response data, message dumps
  flash::testing::LogCapture logs;
  LPCCmd cmd("Thread1");
  cmd.Command = LpcSysReset;
  LPCRsp rsp("Thread1");
  rsp.Lenth = 4;
  LPCInfo info("Thread1");
  DumpAll("Thread1", cmd, rsp, info);
  // The response dump is RspBytes in hex: six head bytes with the length 4 in byte 5, no data and
  // a zero FCS.
  EXPECT_EQ(logs.Texts("Thread1"), (std::vector<std::string>{"DumpAll:", "CmdDump:Len=0", "RspDump:Len=4",
                                                             "00000000000400000000", "LPCInfo Dump:"}));
  // This test has no fixture, so the switches are set back here.
  Trace().SetTraceInfo("30", std::string());
}

}  // namespace
}  // namespace flash::agentcmd
