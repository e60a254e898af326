/*
 * Checks how ProtocolCmd turns a command into bytes and writes them, for the ROM layout (step 0)
 * and the layout with a length check byte and trailing FCS (step 1). The FramingTest fixture
 * supplies the port, a simulated device that decodes each frame and records an error code, the
 * captured log and virtual timing; UseStep picks the layout before MakeCmd and Send. Fault
 * injection is switched on through the shared Trace() settings, and ErrCount picks which fault a
 * send carries. Further tests cover frames refused before any write, short and piecewise writes,
 * slow eight-byte sending, sequences taken from ProtocolInfo, and trace output.
 */
#include <gtest/gtest.h>

#include "common/attribute_error.h"
#include "download/download_constants.h"
#include "download/protocol_info.h"
#include "framing_fixture.h"
#include "common/tarvel.h"

namespace flash::download {
namespace {

using testing::FakeSerialPort;

// The uint8_t cast keeps only the low byte of each int, so values above 0xFF wrap rather than
// fail.
Bytes Hex(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) bytes.push_back(uint8_t(v));
  return bytes;
}

using CmdFrameTest = FramingTest;

// Every frame goes through Send to the simulated device, which decodes it with its own checks:
// the clean frames pass, each injected fault is refused with the code the device would NACK.
TEST_F(CmdFrameTest, ByteExamplesOfBothVariantsWithInjectedFaults) {
  const Bytes packet = Hex({0x01, 0x02, 0x03, 0x04});
  const Bytes remain = Hex({0x10, 0x01, 0x00, 0x00});
  // Step frames end with the FCS in little-endian order: 0xDCFDF65A appears here as 5A F6 FD DC,
  // and 0xEAC35BB3 as B3 5B C3 EA on the next line.
  const Bytes clean_step_packet =
      Hex({0x32, 0x01, 0xCD, 0x32, 0x04, 0x00, 0x00, 0x9E, 0x01, 0x02, 0x03, 0x04, 0x5A, 0xF6, 0xFD, 0xDC});
  const Bytes clean_step_version = Hex({0x20, 0x00, 0xCD, 0x32, 0x00, 0x00, 0x00, 0x00, 0xB3, 0x5B, 0xC3, 0xEA});
  // frame is the single write expected, fcs is compared with cmd.FCS only when set, and
  // device_error is the code the device records after decoding.
  struct Case {
    const char* name;
    int step;
    int command;
    int sequence;
    std::optional<Bytes> data;
    bool inject;
    int err_count;
    Bytes frame;
    std::optional<uint32_t> fcs;
    int device_error;
  };
  // In ROM frames only the data packet carries a trailing word, its FCS 0x140 as 40 01 00 00; the
  // version frame is the bare head even though its FCS of 0x11F is computed. In step frames byte 7
  // follows the length, 0x9E for four bytes and 0x00 for none. With injection, ErrCount 0, 1 and 2
  // give a step data packet a changed byte 2, byte 7 set to 0xAA, and a replaced FCS; ErrCount 3
  // and 4 send it clean. A version frame is clean from ErrCount 2, and a ROM packet is not
  // altered.
  const Case cases[] = {
      {"rom version", 0, GetVersionCmd, 0, {}, false, 0, Hex({0x20, 0x00, 0xCD, 0x32, 0, 0, 0, 0}), 0x11F, 0},
      {"rom data head", 0, DataHeadCmd, 0, remain, false, 0,
       Hex({0x31, 0x00, 0xCD, 0x32, 0x04, 0, 0, 0, 0x10, 0x01, 0x00, 0x00}), std::nullopt, 0},
      {"rom data packet", 0, DownloadDataCmd, 1, packet, false, 0,
       Hex({0x32, 0x01, 0xCD, 0x32, 0x04, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x40, 0x01, 0x00, 0x00}), 0x140, 0},
      {"step version", 1, GetVersionCmd, 0, {}, false, 0, clean_step_version, 0xEAC35BB3, 0},
      {"step data head", 1, DataHeadCmd, 0, remain, false, 0,
       Hex({0x31, 0x00, 0xCD, 0x32, 0x04, 0x00, 0x00, 0x9E, 0x10, 0x01, 0x00, 0x00, 0x13, 0xE2, 0x4E, 0xAC}),
       std::nullopt, 0},
      {"step data packet", 1, DownloadDataCmd, 1, packet, false, 0, clean_step_packet, 0xDCFDF65A, 0},
      {"injected, send 1: check byte", 1, DownloadDataCmd, 1, packet, true, 0,
       Hex({0x32, 0x01, 0xFF, 0x32, 0x04, 0x00, 0x00, 0x9E, 0x01, 0x02, 0x03, 0x04, 0x5F, 0xA4, 0xFB, 0xB0}),
       std::nullopt, tarvel::CommandIDError},
      {"injected, send 2: length CRC", 1, DownloadDataCmd, 1, packet, true, 1,
       Hex({0x32, 0x01, 0xCD, 0x32, 0x04, 0x00, 0x00, 0xAA, 0x06, 0xF1, 0x48, 0xFD}), std::nullopt,
       tarvel::LenCrcCheckError},
      {"injected, send 3: FCS", 1, DownloadDataCmd, 1, packet, true, 2,
       Hex({0x32, 0x01, 0xCD, 0x32, 0x04, 0x00, 0x00, 0x9E, 0x01, 0x02, 0x03, 0x04, 0xCC, 0xDD, 0xEE, 0xFF}),
       0xFFEEDDCC, tarvel::CrcCheckError},
      {"injected, send 4", 1, DownloadDataCmd, 1, packet, true, 3, clean_step_packet, std::nullopt, 0},
      {"injected, send 5", 1, DownloadDataCmd, 1, packet, true, 4, clean_step_packet, std::nullopt, 0},
      {"injected version, send 2", 1, GetVersionCmd, 0, {}, true, 1,
       Hex({0x20, 0x00, 0xCD, 0x32, 0x00, 0x00, 0x00, 0xAA, 0xB3, 0x5B, 0xC3, 0xEA}), std::nullopt,
       tarvel::LenCrcCheckError},
      {"injected version, send 3", 1, GetVersionCmd, 0, {}, true, 2, clean_step_version, std::nullopt, 0},
      {"injected rom packet", 0, DownloadDataCmd, 1, packet, true, 0,
       Hex({0x32, 0x01, 0xCD, 0x32, 0x04, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x40, 0x01, 0x00, 0x00}), std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the magic value switches injection on; any other second argument leaves the case clean.
    Trace().SetTraceInfo("0", c.inject ? std::string(tarvel::TestProtocolMagic) : std::string());
    UseStep(c.step);
    // Clearing the record lets each case compare exactly one write.
    port.ClearRecord();
    ProtocolCmd cmd = MakeCmd(c.command, c.sequence, c.data);
    cmd.ErrCount = c.err_count;
    cmd.Send(port);
    EXPECT_EQ(port.Writes(), std::vector<Bytes>{c.frame});
    if (c.fcs) {
      EXPECT_EQ(cmd.FCS, *c.fcs);
    }
    const auto received = device.Received();
    // The device must have decoded at least one frame, or back() would be undefined.
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().error, c.device_error);
  }
}

TEST_F(CmdFrameTest, InjectionLogsEachFaultAndForcesTheCheckByte) {
  Trace().SetTraceInfo("0", std::string(tarvel::TestProtocolMagic));
  UseStep(1);
  ProtocolCmd cmd = MakeCmd(DownloadDataCmd, 1, Hex({1, 2, 3, 4}));
  // A CID set by the caller does not survive a send: byte 2 of the last write is CIDV again.
  cmd.CID = 0x11;
  for (int attempt = 0; attempt < 4; ++attempt) {
    cmd.ErrCount = attempt;
    cmd.Send(port);
  }
  // Four sends log three lines, one each for ErrCount 0, 1 and 2, while ErrCount 3 sends clean
  // without a line.
  EXPECT_EQ(log.Texts("Thread1"), (std::vector<std::string>{"Cmd.CmdBytes test 1,  cmd id error now.",
                                                            "Cmd.CmdBytes test 2, len crc error now.",
                                                            "Cmd.CmdBytes test 2, crc error now."}));
  EXPECT_EQ(port.Writes().back()[2], CIDV);  // the caller's CID is replaced on every send
  // A frame built before any send saw the variant is never altered.
  ProtocolCmd fresh = MakeCmd(GetVersionCmd);
  EXPECT_EQ(fresh.CmdBytes(port)[2], CIDV);
}

TEST_F(CmdFrameTest, StepLengthWrapsInTheLengthWordButTheFrameIsRefused) {
  UseStep(1);
  ProtocolCmd cmd = MakeCmd(DataHeadCmd, 0, Bytes(4));
  // 2^24 + 4 does not fit the three low bytes of the step length word, so Send throws before
  // writing. With the length back at 4, index 3 of the length word (frame byte 7) is 0x9E, as in
  // the clean data-head frame.
  cmd.Lenth = (int64_t(1) << 24) + 4;
  EXPECT_THROW(cmd.Send(port), std::overflow_error);
  EXPECT_TRUE(port.Writes().empty());
  cmd.Lenth = 4;
  EXPECT_EQ(ByteView(cmd.CmdBytes(port)).subspan(4, 4)[3], 0x9E);
}

TEST_F(CmdFrameTest, FramesThatCannotBeBuiltWriteNothing) {
  struct Case {
    const char* name;
    int step;
    std::function<void(ProtocolCmd&)> spoil;
  };
  // Values that do not fit their field throw std::overflow_error: a command above one byte, a
  // negative sequence, a ROM length of 2^32 and a step length of 2^24.
  const Case overflow[] = {
      {"command above a byte", 0, [](ProtocolCmd& c) { c.Command = 0x100; }},
      {"negative sequence", 1, [](ProtocolCmd& c) { c.Sequence = -1; }},
      {"rom length above 32 bits", 0, [](ProtocolCmd& c) { c.Lenth = int64_t(1) << 32; }},
      {"step length of 2^24", 1, [](ProtocolCmd& c) { c.Lenth = int64_t(1) << 24; }},
  };
  // A length that disagrees with the data throws std::invalid_argument, and a ROM data packet with
  // no data is refused even when its length is 0.
  const Case mismatch[] = {
      {"length beyond the data", 1, [](ProtocolCmd& c) { c.Lenth = 5; }},
      {"length short of the data", 0, [](ProtocolCmd& c) { c.Lenth = 3; }},
      {"length without data", 1, [](ProtocolCmd& c) { c.Data.reset(); }},
      {"rom packet without data", 0, [](ProtocolCmd& c) { c.Data.reset(); c.Lenth = 0; }},
  };
  for (const auto& c : overflow) {
    SCOPED_TRACE(c.name);
    UseStep(c.step);
    ProtocolCmd cmd = MakeCmd(DownloadDataCmd, 0, Bytes(4));
    c.spoil(cmd);
    EXPECT_THROW(cmd.Send(port), std::overflow_error);
  }
  for (const auto& c : mismatch) {
    SCOPED_TRACE(c.name);
    UseStep(c.step);
    ProtocolCmd cmd = MakeCmd(DownloadDataCmd, 0, Bytes(4));
    c.spoil(cmd);
    EXPECT_THROW(cmd.Send(port), std::invalid_argument);
  }
  EXPECT_TRUE(port.Writes().empty());
  // With no step on the port the layout cannot be chosen, so Send throws AttributeError before any
  // write.
  port.set_step(std::nullopt);
  ProtocolCmd cmd = MakeCmd(GetVersionCmd);
  EXPECT_THROW(cmd.Send(port), AttributeError);
  EXPECT_TRUE(port.Writes().empty());
}

TEST_F(CmdFrameTest, ShortWriteIsAPortFailure) {
  UseStep(1);
  // The first write takes only 5 bytes, and Send reports this as a SerialError.
  port.ShortWriteAt(1, 5);
  ProtocolCmd cmd = MakeCmd(GetVersionCmd);
  EXPECT_THROW(cmd.Send(port), SerialError);
  // Piecewise: the second piece comes short; nothing follows it.
  port.set_rom_vcom_flag(1);
  // Writes are counted over the whole test: write 1 is the earlier 5-byte one, write 2 the first
  // full 64-byte piece of the 212-byte frame (8 head, 200 data, 4 FCS), and write 3 comes up short
  // at 10 bytes, so no later piece is written.
  port.ShortWriteAt(3, 10);
  ProtocolCmd big = MakeCmd(DownloadDataCmd, 0, Bytes(200));
  EXPECT_THROW(big.Send(port), SerialError);
  const auto writes = port.Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1].size(), 64u);
  EXPECT_EQ(writes[2].size(), 10u);
}

TEST_F(CmdFrameTest, RomVirtualComPortGetsFlushedPiecesOf64) {
  UseStep(1);
  // 138 data bytes plus the 12 bytes of step-1 head and FCS make 150. With rom_vcom_flag 1 the
  // frame goes out as 64 + 64 + 22 bytes, each piece followed by a flush; flag 0 or no flag gives
  // one write.
  ProtocolCmd cmd = MakeCmd(DownloadDataCmd, 0, Bytes(150 - 12, 0x5A));  // a 150-byte frame
  using Kind = FakeSerialPort::Event::Kind;
  struct Case {
    std::optional<int> rom_vcom_flag;
    std::vector<std::pair<Kind, size_t>> events;
  };
  const Case cases[] = {
      {1, {{Kind::Write, 64}, {Kind::Flush, 0}, {Kind::Write, 64}, {Kind::Flush, 0}, {Kind::Write, 22}, {Kind::Flush, 0}}},
      {0, {{Kind::Write, 150}}},
      {std::nullopt, {{Kind::Write, 150}}},
  };
  for (const auto& c : cases) {
    port.set_rom_vcom_flag(c.rom_vcom_flag);
    port.ClearRecord();
    cmd.Send(port);
    std::vector<std::pair<Kind, size_t>> events;
    for (const auto& event : port.Events()) events.emplace_back(event.kind, event.data.size());
    EXPECT_EQ(events, c.events) << "rom_vcom_flag " << c.rom_vcom_flag.value_or(-1);
    // However the frame is split, the writes joined together equal CmdBytes.
    EXPECT_EQ(port.Written(), cmd.CmdBytes(port));
  }
  // One frame is decoded per send, three sends in all, the last without error.
  EXPECT_EQ(device.Received().size(), 3u);  // the device reassembled every piece
  EXPECT_EQ(device.Received().back().error, 0);
}

TEST_F(CmdFrameTest, SlowSendingWritesEightBytesAtATime) {
  UseStep(0);
  // A ROM data head with four data bytes is a 12-byte frame, sent as bytes 0..8 and then 8..12.
  // Each pair of log lines shows what remained and the slice written, and each write is followed
  // by a 0.1 s sleep.
  ProtocolCmd cmd = MakeCmd(DataHeadCmd, 0, Bytes(4));
  cmd.SendCmdDelay(port);
  EXPECT_EQ(log.Texts("Thread1"),
            (std::vector<std::string>{"Cmd.SendCmdDelay remain now  = 0xc:", "Cmd.SendCmdDelay remain = 0x0:0x8",
                                      "Cmd.SendCmdDelay remain now  = 0x4:", "Cmd.SendCmdDelay remain = 0x8:0xc"}));
  EXPECT_EQ(port.Writes().size(), 2u);
  EXPECT_EQ(timing->Sleeps(), (std::vector<double>{0.1, 0.1}));
  log.Clear();
  ProtocolCmd version = MakeCmd(GetVersionCmd);
  version.SendCmdDelay(port);
  // The 8-byte version frame fits into one slice, 0x0:0x8.
  EXPECT_EQ(log.Texts("Thread1")[1], "Cmd.SendCmdDelay remain = 0x0:0x8");
}

TEST_F(CmdFrameTest, SequenceOfDataPacketsComesFromTheTransfer) {
  ProtocolInfo info("Thread1");
  info.Reset();
  // Only the data packet takes CurDownCmdSequence, getting 5, while the version command keeps
  // sequence 0.
  info.CurDownCmdSequence = 5;
  ProtocolCmd packet = MakeCmd(DownloadDataCmd, 0, Bytes(1));
  ProtocolCmd version = MakeCmd(GetVersionCmd);
  packet.UpdateSequece(info);
  version.UpdateSequece(info);
  EXPECT_EQ(packet.Sequence, 5);
  EXPECT_EQ(version.Sequence, 0);
}

TEST_F(CmdFrameTest, SendAndDumpTraces) {
  UseStep(1);
  ProtocolCmd packet = MakeCmd(DownloadDataCmd, 1, Hex({1, 2, 3, 4}));
  Trace().SetTraceInfo("45", std::string());  // command, sent data, summaries
  // DumpFix shows the head before any send, with length check byte and Crc still zero; after Send
  // the dump shows byte 7 as 9e and the FCS appended.
  packet.DumpFix();
  packet.Send(port);
  EXPECT_EQ(log.Texts("Thread1"),
            (std::vector<std::string>{"CmdDumpFix:", "3201cd3204000000", "Crc:0x0", "Cmd.Send:len=0x10, Data=0x4",
                                      "CmdDump:Len=4", "3201cd320400009e010203045af6fddc"}));
  log.Clear();
  ProtocolCmd version = MakeCmd(GetVersionCmd);
  // Mask 1 keeps only the send summary; a command without data prints Data=None, and its frame
  // length is 0xc.
  Trace().SetTraceInfo("1", std::string());
  version.Send(port);
  EXPECT_EQ(log.Texts("Thread1"), std::vector<std::string>{"Cmd.Send:len=0xc, Data=None"});
}

}  // namespace
}  // namespace flash::download
