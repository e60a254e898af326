/*
 * Checks how LPCCmd lays its fields out as a frame and sends it: byte 0 the command, byte 1 the
 * sequence, byte 2 the CID and byte 3 the NCID, bytes 4 to 6 the 24-bit length little-endian, byte
 * 7 the CRC-8 of those three bytes, then any data and a little-endian CRC-32 FCS. Tests build
 * commands with MakeCmd and change the trace switches through Trace().SetTraceInfo, which also
 * turn the fault injection on; TearDown sets them back after each test.
 */
#include "agentcmd/lpc_cmd.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "agentcmd/agent_trace.h"
#include "agentcmd/lpc_constants.h"
#include "agentcmd/lpc_info.h"
#include "common/checksum.h"
#include "sim/agent_codec.h"
#include "common/tarvel.h"
#include "support/fake_serial_port.h"
#include "support/log_capture.h"

namespace flash::agentcmd {
namespace {

using flash::testing::AgentDecodeStatus;
using flash::testing::DecodeAgentCommand;

// Restores the load-time switches after a test changed them.
class LPCCmdTest : public ::testing::Test {
 protected:
  // An empty test protocol leaves the injection off for the next test, since only
  // TestProtocolMagic turns it on.
  void TearDown() override { Trace().SetTraceInfo("30", std::string()); }
  static void SetSwitches(const char* mask, std::string test_protocol = "") {
    Trace().SetTraceInfo(mask, std::move(test_protocol));
  }
  // Reset runs first, so CID and NCID hold their defaults; Lenth follows the data's size only when
  // data is given, and Sequence is not set here.
  LPCCmd MakeCmd(int Command, std::optional<Bytes> Data = std::nullopt) {
    LPCCmd cmd("Thread0");
    cmd.Reset();
    cmd.Command = Command;
    if (Data) {
      cmd.Lenth = Data->size();
      cmd.Data = std::move(Data);
    }
    return cmd;
  }
};

TEST_F(LPCCmdTest, LengthWordAndCrc8) {
  EXPECT_EQ(crc8(ToBytes("123456789")), 0xA1);
  struct Case {
    uint64_t Len;
    uint32_t word;
  } cases[] = {{0, 0x00000000}, {4, 0x9E000004}, {0x1000000, 0x00000000}};
  for (const Case& c : cases) EXPECT_EQ(CalLenWithCrc8(c.Len), c.word) << c.Len;
}

TEST_F(LPCCmdTest, FrameVectors) {
  struct Case {
    const char* what;
    int Command;
    int Sequence;
    std::optional<Bytes> Data;
    uint64_t Lenth;
    Bytes expected_head;  // bytes 0 to 7
    size_t frame_size;
  } cases[] = {
      {"system reset", LpcSysReset, 0, std::nullopt, 0, {0xAA, 0x00, 0x4C, 0xB3, 0x00, 0x00, 0x00, 0x00}, 12},
      {"four-byte payload", LpcBurnOne, 3, Bytes{1, 2, 3, 4}, 4, {0x42, 0x03, 0x4C, 0xB3, 0x04, 0x00, 0x00, 0x9E}, 16},
      {"payload but Lenth left at 0", LpcMemWrite, 0, Bytes{1, 2, 3}, 0, {0x22, 0, 0x4C, 0xB3, 0, 0, 0, 0}, 15},
      {"empty payload", LpcMemRead, 0, Bytes{}, 0, {0x21, 0, 0x4C, 0xB3, 0, 0, 0, 0}, 12},
      {"largest length", LpcMemWrite, 0x7F, Bytes{}, 0xFFFFFF, {0x22, 0x7F, 0x4C, 0xB3, 0xFF, 0xFF, 0xFF, 0x66}, 12},
  };
  // The frame is 8 head bytes plus the data actually held plus 4 FCS bytes: 12 with no data, 16
  // with four. The head's length comes from Lenth, not from the data, so three data bytes with
  // Lenth 0 make a 15-byte frame whose head says 0, and Lenth 0xFFFFFF with no data makes 12 bytes
  // whose head says 0xFFFFFF.
  for (const Case& c : cases) {
    LPCCmd cmd("Thread0");
    cmd.Command = c.Command;
    cmd.Sequence = c.Sequence;
    cmd.Data = c.Data;
    cmd.Lenth = c.Lenth;
    const Bytes frame = cmd.CmdBytes();
    ASSERT_EQ(frame.size(), c.frame_size) << c.what;
    Bytes head(frame.begin(), frame.begin() + 8);
    EXPECT_EQ(head, c.expected_head) << c.what;
    EXPECT_EQ(head[7], Crc8(ByteView(frame).subspan(4, 3))) << c.what;
    // The FCS is the plain CRC-32 of the frame with byte 7 counted as zero.
    Bytes zeroed(frame.begin(), frame.end() - 4);
    zeroed[7] = 0;
    EXPECT_EQ(cmd.FCS, Crc32(zeroed)) << c.what;
    EXPECT_EQ(ReadLe32(frame, frame.size() - 4), cmd.FCS) << c.what;
  }
  LPCCmd reset = MakeCmd(LpcSysReset);
  EXPECT_EQ(reset.CmdBytes(), (Bytes{0xAA, 0x00, 0x4C, 0xB3, 0x00, 0x00, 0x00, 0x00, 0xFE, 0x9C, 0x52, 0x71}));
}

TEST_F(LPCCmdTest, RefusesFieldsThatDoNotFit) {
  struct Case {
    const char* what;
    void (*spoil)(LPCCmd&);
  } cases[] = {
      {"Command 256", [](LPCCmd& c) { c.Command = 256; }},
      {"Sequence -1", [](LPCCmd& c) { c.Sequence = -1; }},
      {"CID 0x14C", [](LPCCmd& c) { c.CID = 0x14C; }},
      {"NCID 300", [](LPCCmd& c) { c.NCID = 300; }},
      {"Lenth 2^24", [](LPCCmd& c) { c.Lenth = 0x1000000; }},
  };
  // Each case puts one field just outside its width (one byte for Command, Sequence, CID and NCID,
  // 24 bits for Lenth); Send throws overflow_error before writing anything.
  for (const Case& c : cases) {
    LPCCmd cmd = MakeCmd(LpcMemRead);
    c.spoil(cmd);
    flash::testing::FakeSerialPort port;
    port.open();
    EXPECT_THROW(cmd.Send(port), std::overflow_error) << c.what;
    EXPECT_TRUE(port.Written().empty()) << c.what;
  }
}

TEST_F(LPCCmdTest, ResetAndSequence) {
  LPCCmd cmd("Thread2");
  cmd.Command = 5;
  cmd.CID = 1;
  cmd.Data = Bytes{1};
  cmd.ErrCount = 3;
  // Reset keeps ErrCount, which the fault injection below reads.
  cmd.Reset();
  EXPECT_EQ(cmd.Command, 0);
  EXPECT_EQ(cmd.CID, CIDV);
  EXPECT_EQ(cmd.NCID, NCIDV);
  EXPECT_FALSE(cmd.Data.has_value());
  EXPECT_EQ(cmd.ErrCount, 3);
  LPCInfo info("Thread2");
  info.CurCmdSequence = 0x42;
  cmd.UpdateSequece(info);
  EXPECT_EQ(cmd.Sequence, 0x42);
}

// What the board makes of each try while the fault injection is on.
TEST_F(LPCCmdTest, FaultInjectionDamagesTheFirstThreeTries) {
  struct Case {
    int ErrCount;
    AgentDecodeStatus board_sees;
    size_t frame_size;
    const char* log;
  } cases[] = {
      {0, AgentDecodeStatus::BadIdentity, 16, "Cmd.CmdBytes test 1,  cmd id error now."},
      {1, AgentDecodeStatus::BadLenCrc, 12, "Cmd.CmdBytes test 2, len crc error now."},
      {2, AgentDecodeStatus::BadFcs, 16, "Cmd.CmdBytes test 3, crc error now."},
      {3, AgentDecodeStatus::Ok, 16, nullptr},
      {4, AgentDecodeStatus::Ok, 16, nullptr},
  };
  // With TestProtocolMagic as the test protocol, ErrCount picks the damage.
  SetSwitches("0", tarvel::TestProtocolMagic);
  // ErrCount 0 spoils the identity bytes; 1 drops the data and puts 0xAA in the length CRC byte
  // while the FCS still matches the frame by its usual rule, so only the length check fails; 2
  // replaces the FCS with CC DD EE FF; 3 and up send an intact frame. Each damaging try logs one
  // line.
  for (const Case& c : cases) {
    flash::testing::LogCapture logs;
    LPCCmd cmd = MakeCmd(LpcBurnOne, Bytes{0x49, 0x42, 0x50, 0x43});
    cmd.CID = 0x11;  // replaced by CIDV while injecting
    cmd.ErrCount = c.ErrCount;
    const Bytes frame = cmd.CmdBytes();
    EXPECT_EQ(frame.size(), c.frame_size) << c.ErrCount;
    EXPECT_EQ(DecodeAgentCommand(frame).status, c.board_sees) << c.ErrCount;
    if (c.log) {
      EXPECT_EQ(logs.Texts("Thread0"), std::vector<std::string>{c.log});
    } else {
      EXPECT_TRUE(logs.Texts("Thread0").empty());
      // ErrCount 3 and 4 show the CID replacement also on tries that damage nothing.
      EXPECT_EQ(frame[2], CIDV);
    }
    if (c.ErrCount == 1) {
      EXPECT_EQ(frame[7], 0xAA);
      Bytes zeroed(frame.begin(), frame.begin() + 8);
      zeroed[7] = 0;
      EXPECT_EQ(ReadLe32(frame, 8), Crc32(zeroed));
    }
    if (c.ErrCount == 2) {
      EXPECT_EQ(Bytes(frame.end() - 4, frame.end()), (Bytes{0xCC, 0xDD, 0xEE, 0xFF}));
    }
  }
}

TEST_F(LPCCmdTest, OtherSelectorValuesInjectNothing) {
  // Any test protocol other than the magic value leaves the injection off: CID 0x11 goes out for
  // every ErrCount and nothing is logged.
  SetSwitches("0", "inject");
  flash::testing::LogCapture logs;
  LPCCmd cmd = MakeCmd(LpcMemRead, Bytes(8, 0));
  cmd.CID = 0x11;
  for (int ErrCount = 0; ErrCount < 5; ++ErrCount) {
    cmd.ErrCount = ErrCount;
    EXPECT_EQ(cmd.CmdBytes()[2], 0x11);
  }
  EXPECT_TRUE(logs.Texts("Thread0").empty());
}

TEST_F(LPCCmdTest, SendWritesOneFrameAndItsTraceLines) {
  SetSwitches("45");  // command trace, sent data, message dumps
  flash::testing::LogCapture logs;
  flash::testing::FakeSerialPort port;
  port.open();
  LPCCmd cmd = MakeCmd(LpcSysReset);
  cmd.Send(port);
  ASSERT_EQ(port.Writes().size(), 1u);
  EXPECT_EQ(port.Written(), cmd.CmdBytes());
  // A command without data logs Data=None and one with empty data Data=0x0; the dump is the reset
  // frame's hex.
  EXPECT_EQ(logs.Texts("Thread0"),
            (std::vector<std::string>{"Cmd.Send:len=0xc, Data=None", "CmdDump:Len=0", "aa004cb300000000fe9c5271"}));

  logs.Clear();
  LPCCmd with_data = MakeCmd(LpcMemRead, Bytes{});
  with_data.Send(port);
  EXPECT_EQ(logs.Texts("Thread0").front(), "Cmd.Send:len=0xc, Data=0x0");
}

TEST_F(LPCCmdTest, AShortWriteIsAPortFailure) {
  flash::testing::FakeSerialPort port;
  port.open();
  // The fake port's first write call takes only five of the twelve bytes, and Send turns that into
  // a SerialError.
  port.ShortWriteAt(1, 5);
  LPCCmd cmd = MakeCmd(LpcSysReset);
  EXPECT_THROW(cmd.Send(port), SerialError);
}

}  // namespace
}  // namespace flash::agentcmd
