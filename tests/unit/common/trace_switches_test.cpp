/*
 * Checks the trace switches: the parser that turns hex text into a one-byte mask, and a per-module
 * set of switches. SetTraceInfo replaces the mask and the test-protocol selector together, logging
 * an error and clearing the mask when the text is invalid. TraceTime logs elapsed or wall-clock
 * time stamps as the mask bits allow. trans and EscapedBytesText format bytes as hex. Concurrent
 * writers must never leave a reader with a mixed mask or a mask and selector from different calls.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "common/trace_switches.h"
#include "common/tarvel.h"
#include "support/log_capture.h"
#include "support/virtual_timing.h"

namespace flash {
namespace {

const char* kInvalidLine(const char* shown) {
  // The text is static so the returned pointer stays valid; each call overwrites it, so each
  // result must be used before the next call.
  static std::string line;
  line = std::string("args.trace :") + shown + " invalid hex , trace will be set to 0";
  return line.c_str();
}

TEST(ParseTraceMask, AcceptsTheIntegerFormsOfHexText) {
  struct Case {
    const char* text;
    std::optional<uint8_t> mask;
  };
  // Only the low byte is kept: "100" gives 0x00 and "123456789abcdef01" gives 0x01. Negative
  // values wrap, so "-0x2" gives 0xFE. Surrounding whitespace and single underscores between
  // digits (also right after 0x) are accepted. An empty text, a bare prefix, inner spaces and
  // leading, trailing or doubled underscores are rejected.
  const Case cases[] = {
      {"0", 0x00},      {"ff", 0xFF},      {"FF", 0xFF},    {"0xff", 0xFF},   {"0Xff", 0xFF},
      {"11", 0x11},     {" 8 ", 0x08},     {"\t3f\n", 0x3F}, {"100", 0x00},    {"-1", 0xFF},
      {"+10", 0x10},    {"-0x2", 0xFE},    {"f_f", 0xFF},    {"0x_1", 0x01},  {"123456789abcdef01", 0x01},
      {"", std::nullopt},   {"0x", std::nullopt},  {"g", std::nullopt},   {"1 2", std::nullopt},
      {"_1", std::nullopt}, {"1_", std::nullopt},  {"1__2", std::nullopt}, {"--1", std::nullopt},
      {"0x-1", std::nullopt}, {" ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTraceMask(c.text), c.mask) << '"' << c.text << '"';
}

TEST(TraceSwitches, LoadTimeValues) {
  TraceSwitches switches("");
  // The default 0x30 sets bits 4 and 5, CfgRawData and DeltaTime; name index 4 is the CfgRawData
  // bit.
  EXPECT_EQ(switches.Mask(), 0x30);
  EXPECT_TRUE(switches.On(TraceSwitch::CfgRawData));
  EXPECT_TRUE(switches.On(TraceSwitch::DeltaTime));
  EXPECT_FALSE(switches.On(TraceSwitch::Cmd));
  EXPECT_EQ(switches.TestProtocol(), std::string());
  EXPECT_FALSE(switches.FaultInjectionOn());
  EXPECT_FALSE(switches.StartTimeRecord());
  EXPECT_EQ(TraceSwitchNames()[4], std::string("TraceCfgRawData"));
}

TEST(TraceSwitches, SetFromMaskAndSelector) {
  testing::LogCapture log;
  TraceSwitches switches("Board0");
  switches.SetTraceInfo("11", std::string());
  // 0x11 sets bit 0, Cmd, and bit 4, CfgRawData, but leaves DeltaTime at bit 5 off.
  EXPECT_EQ(switches.Mask(), 0x11);
  EXPECT_TRUE(switches.On(TraceSwitch::Cmd));
  EXPECT_TRUE(switches.On(TraceSwitch::CfgRawData));
  EXPECT_FALSE(switches.On(TraceSwitch::DeltaTime));
  EXPECT_EQ(switches.TestProtocol(), std::string());
  EXPECT_TRUE(log.Texts().empty());

  // Fault injection follows the selector: it is on only while the selector is the protocol magic.
  switches.SetTraceInfo("ff", std::string(tarvel::TestProtocolMagic));
  EXPECT_EQ(switches.Mask(), 0xFF);
  EXPECT_TRUE(switches.FaultInjectionOn());

  // The invalid text clears the mask and logs one error for this module, quoting the text. The
  // selector is still stored as given, here nullopt.
  switches.SetTraceInfo("1 2", std::nullopt);  // invalid: all off, the selector still set
  EXPECT_EQ(switches.Mask(), 0x00);
  EXPECT_EQ(switches.TestProtocol(), std::nullopt);
  EXPECT_FALSE(switches.FaultInjectionOn());
  EXPECT_EQ(log.Texts("Board0"), std::vector<std::string>{kInvalidLine("1 2")});
  EXPECT_EQ(log.Records().at(0).level, pelisk::Level::Error);

  // With no text to parse, the second argument is what the error line quotes.
  switches.SetTraceInfo(std::nullopt, "None", std::string());  // a value that is no text
  EXPECT_TRUE(log.Contains(kInvalidLine("None")));
}

TEST(TraceSwitches, TransKeepsThePlainFormWhateverTheMask) {
  TraceSwitches switches("");
  const Bytes marker{0x2B, 0x02, 0xD3, 0xEE};
  EXPECT_EQ(switches.trans(marker), "2b02d3ee");
  EXPECT_EQ(switches.trans({}), "");
  switches.SetTraceInfo("0", std::string());
  EXPECT_EQ(switches.trans(marker), "2b02d3ee");
  EXPECT_EQ(EscapedBytesText(Bytes{0x2B, 0x0A}), "b'\\x2b\\x0a'");
  EXPECT_EQ(EscapedBytesText({}), "b''");
}

TEST(TraceSwitches, ElapsedStampsCountFromTheFirstStamp) {
  testing::ScopedVirtualTiming timing;
  testing::LogCapture log;
  TraceSwitches switches("");
  // 0x20 enables elapsed stamps: the first call only records the starting time, and nothing is
  // logged because bit 0x08 is off.
  switches.SetTraceInfo("20", std::string());  // elapsed stamps, time lines off
  switches.TraceTime("Thread1");
  EXPECT_TRUE(switches.StartTimeRecord());
  EXPECT_TRUE(log.Texts().empty());

  // 0x28 adds bit 0x08, so the calls below log their times.
  switches.SetTraceInfo("28", std::string());
  timing->Advance(3.5);
  switches.TraceTime("Thread1");
  // The stamp after 25 hours shows 3600 seconds, because the full day is not shown.
  timing->Advance(25 * 3600.0 - 3.5);  // days are not shown
  switches.TraceTime("Thread1");
  switches.SetTraceInfo("0", std::string());  // SetTraceInfo never clears the first stamp
  EXPECT_TRUE(switches.StartTimeRecord());
  // Stamps count from the first stamp, 3.5 s and then 25 h - 24 h = 3600 s, printed with six
  // decimals.
  EXPECT_EQ(log.Texts("Thread1"), (std::vector<std::string>{"Time:3.500000", "Time:3600.000000"}));
}

TEST(TraceSwitches, WallClockStampsShowTheSecondWithinTheMinute) {
  testing::ScopedVirtualTiming timing;
  testing::LogCapture log;
  struct tm local {};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 5;
  local.tm_hour = 10;
  local.tm_min = 20;
  local.tm_sec = 7;
  local.tm_isdst = -1;
  // With only bit 0x08 on, the stamp is the wall time's seconds within the minute plus the
  // fraction: 7 s and 0.000250 gives "Time:7.000250".
  timing->SetWallTime(double(mktime(&local)) + 0.000250);
  TraceSwitches switches("");
  switches.SetTraceInfo("8", std::string());
  switches.TraceTime("Thread2");
  EXPECT_EQ(log.Texts("Thread2"), std::vector<std::string>{"Time:7.000250"});
  EXPECT_FALSE(switches.StartTimeRecord());  // no elapsed stamps, no first stamp
}

// Lines set the switches from their own records while others read them: every reader sees one
// writer's mask whole, and the last writer's mask and selector stay together.
TEST(TraceSwitches, ConcurrentWritersAndReaders) {
  TraceSwitches switches("");
  const std::string magic = tarvel::TestProtocolMagic;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2) switches.SetTraceInfo("f7", magic);  // all but the time lines
        else switches.SetTraceInfo("0", std::string());
        const uint8_t mask = switches.Mask();
        // Writers set only 0x00 or 0xF7, so any other value read back is a mix of two calls.
        if (mask != 0x00 && mask != 0xF7) torn = true;
        switches.TraceTime("");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn);
  const bool all_on = switches.Mask() == 0xF7;
  // Whichever writer ran last decides the mask, and the fault-injection switch and selector must
  // come from that same call.
  EXPECT_EQ(switches.FaultInjectionOn(), all_on);
  EXPECT_EQ(switches.TestProtocol(), all_on ? magic : std::string());
}

}  // namespace
}  // namespace flash
