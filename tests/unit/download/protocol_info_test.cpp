/*
 * Tests ProtocolInfo's transfer bookkeeping, the output of DumpAll under the trace mask, the
 * exact-match rule of IsGlobalReset, and the module-wide trace switches. Those switches are set
 * per line, from several threads at once and from an Args record. Each ProtocolInfo is built with
 * a thread name and Reset before use.
 */
#include <gtest/gtest.h>

#include <thread>

#include "download/download_constants.h"
#include "download/protocol_info.h"
#include "framing_fixture.h"
#include "common/tarvel.h"

namespace flash::download {
namespace {

using InfoTest = FramingTest;

TEST_F(InfoTest, SizesAndRemainOfATransfer) {
  ProtocolInfo info("Thread1");
  info.Reset();
  EXPECT_EQ(info.GetRemain(), 0);
  // UpdateSize sets AllSize and the remain; each UpdateRemain takes off one packet's length, so
  // 512 and 488 bring 1000 down to 0 while AllSize stays 1000.
  info.UpdateSize(1000);
  EXPECT_EQ(info.AllSize, 1000);
  for (int length : {512, 488}) {
    ProtocolCmd packet = MakeCmd(DownloadDataCmd, 0, Bytes(size_t(length)));
    info.UpdateRemain(packet);
  }
  EXPECT_EQ(info.GetRemain(), 0);
  EXPECT_EQ(info.AllSize, 1000);
}

TEST_F(InfoTest, ResetKeepsTheVersion) {
  ProtocolInfo info("Thread1");
  info.Reset();
  info.Version = Bytes(12, 1);
  info.CurDownCmdSequence = 9;
  info.CurOtherCmdSequence = 3;
  info.CurLen = 4096;
  info.Stat = 2;
  info.ReadBackData = 7;
  info.UpdateSize(10);
  // Reset zeroes the sequences, CurLen, Stat, size and remain and clears ReadBackData, but the
  // 12-byte Version stays.
  info.Reset();
  EXPECT_EQ(info.Version, Bytes(12, 1));
  EXPECT_EQ(info.CurDownCmdSequence, 0);
  EXPECT_EQ(info.CurOtherCmdSequence, 0);
  EXPECT_EQ(info.CurLen, 0u);
  EXPECT_EQ(info.Stat, 0);
  EXPECT_EQ(info.AllSize, 0);
  EXPECT_EQ(info.GetRemain(), 0);
  EXPECT_FALSE(info.ReadBackData);
}

TEST_F(InfoTest, DumpAllWritesItsFrameWhateverTheSwitches) {
  ProtocolCmd cmd = MakeCmd(GetVersionCmd);
  ProtocolRsp rsp("Thread1");
  rsp.Reset();
  ProtocolInfo info("Thread1");
  info.Reset();
  // With the mask at zero DumpAll still writes its two heading lines; mask 46 adds the command and
  // answer dumps between them.
  DumpAll("Thread1", port, cmd, rsp, info);
  EXPECT_EQ(log.Texts("Thread1"), (std::vector<std::string>{"DumpAll:", "ProtocolInfo Dump:"}));
  log.Clear();
  Trace().SetTraceInfo("46", std::string());
  DumpAll("Thread1", port, cmd, rsp, info);
  EXPECT_EQ(log.Texts("Thread1"), (std::vector<std::string>{"DumpAll:", "CmdDump:Len=0", "2000cd3200000000",
                                                            "RspDump:Len=0", "000000000000", "ProtocolInfo Dump:"}));
}

TEST(IsGlobalReset, OnlyTheWholeMarker) {
  testing::LogCapture log;
  // Only these four bytes in this order return 1, and the log line goes under the thread name
  // passed in.
  EXPECT_EQ(IsGlobalReset("Thread3", Bytes{0x2B, 0x02, 0xD3, 0xEE}), 1);
  EXPECT_EQ(log.Texts("Thread3"), std::vector<std::string>{"GlobalReset"});
  // Three bytes, the same bytes in another order, five bytes and no bytes all return 0 and log
  // nothing, so one line stays in the whole capture.
  for (const Bytes& other : {Bytes{0x2B, 0x02, 0xD3}, Bytes{0xEE, 0xD3, 0x02, 0x2B}, Bytes{0x2B, 0x02, 0xD3, 0xEE, 0x00},
                             Bytes{}}) {
    EXPECT_EQ(IsGlobalReset("Thread3", other), 0);
  }
  EXPECT_EQ(log.Texts().size(), 1u);
}

// Several lines exchange at once while each sets the module's switches from its own record:
// the exchanges are unaffected and the switches end as the last writer left them.
TEST(DownloadLines, ConcurrentExchangesAndTraceSettings) {
  testing::ScopedVirtualTiming timing;
  constexpr int kLines = 4;
  std::vector<std::thread> lines;
  std::atomic<int> failures{0};
  for (int line = 0; line < kLines; ++line) {
    // Each thread owns its device and port, so Trace() is the only state they share.
    lines.emplace_back([&, line] {
      testing::DownloadDevice device(testing::DownloadVariant::Step);
      testing::FakeSerialPort port("/dev/ttyFAKE" + std::to_string(line));
      port.open();
      port.set_timeout(2.0);
      port.set_step(1);
      port.SetPeer(&device);
      const std::string name = "Thread" + std::to_string(line);
      for (int i = 0; i < 200; ++i) {
        Trace().SetTraceInfo(line % 2 ? "20" : "0", std::string());  // no trace lines either way
        ProtocolCmd cmd(name);
        cmd.Reset();
        cmd.Command = GetVersionCmd;
        ProtocolRsp rsp(name);
        rsp.Reset();
        cmd.Send(port);
        if (rsp.RecvRsp(port, cmd) != 0 || rsp.CheckRsp(cmd) != 0) ++failures;
      }
      port.SetPeer(nullptr);
    });
  }
  for (auto& line : lines) line.join();
  EXPECT_EQ(failures, 0);
  // The final mask is whichever thread wrote last, so either value passes; it is reset to 0 for
  // later tests.
  EXPECT_TRUE(Trace().Mask() == 0x00 || Trace().Mask() == 0x20);
  Trace().SetTraceInfo("0", std::string());
}

}  // namespace
}  // namespace flash::download

namespace flash::download {
namespace {

TEST(DownloadTrace, SetFromALinesRecord) {
  Args args;
  // The trace string is read as hex with its 0x prefix, giving mask 0x45; empty strings then turn
  // both the mask and injection off.
  args.trace = "0x45";
  args.test_protocol = tarvel::TestProtocolMagic;
  SetTraceInfo(args);
  EXPECT_EQ(Trace().Mask(), 0x45);
  EXPECT_TRUE(Trace().FaultInjectionOn());
  args.trace = "";
  args.test_protocol = "";
  SetTraceInfo(args);
  EXPECT_EQ(Trace().Mask(), 0);
  EXPECT_FALSE(Trace().FaultInjectionOn());
}

}  // namespace
}  // namespace flash::download
