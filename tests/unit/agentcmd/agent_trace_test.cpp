/*
 * Tests the process-wide trace switches behind Trace() and the hex formatting helpers used for
 * dumps. Trace() state outlives each test, so TearDown sets the mask back to "30", the same value
 * kLoadTimeMask holds. Dump output is checked through a LogCapture filtered by module name.
 */
#include "agentcmd/agent_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/tarvel.h"
#include "support/log_capture.h"

namespace flash::agentcmd {
namespace {

class AgentTrace : public ::testing::Test {
 protected:
  void TearDown() override { Trace().SetTraceInfo("30", std::string()); }
};

// Bytes 0, 1, 2, …, so the printed order shows the byte order directly.
Bytes Sequence(size_t count) {
  Bytes data(count);
  for (size_t i = 0; i < count; ++i) data[i] = uint8_t(i);
  return data;
}

TEST_F(AgentTrace, LoadTimeValues) {
  // Another test may have run SetTraceInfo already; the load-time mask is what it restores.
  EXPECT_EQ(TraceSwitches::kLoadTimeMask, 0x30);
  EXPECT_EQ(Trace().OwnLogName(), "Board0");
  EXPECT_EQ(Trace().trans(Bytes{0x2B, 0x02}), "2b02");
}

TEST_F(AgentTrace, ConvertWordAndLine) {
  struct Case {
    size_t length;
    std::string line;
  } lines[] = {
      {0, "    "},
      {2, "    0100"},
      {4, "    03020100            "},
      {6, "    03020100    0504        "},
      {16, "    03020100    07060504    0b0a0908    0f0e0d0c"},
      {20, "    03020100    07060504    0b0a0908    0f0e0d0c"},
  };
  // A line uses at most 16 bytes (20 prints as 16), and each word prints its bytes last-first
  // after four spaces.
  for (const Case& c : lines) EXPECT_EQ(ConvertLine(Sequence(c.length)), c.line) << c.length;
  EXPECT_EQ(ConvertWord(Bytes{0x0D, 0x0C, 0x0B, 0x0A}), "0a0b0c0d");
  EXPECT_EQ(ConvertWord(Bytes{1, 2}), "0201");
  // Only the first four bytes form a word.
  EXPECT_EQ(ConvertWord(Sequence(6)), "03020100");
  EXPECT_EQ(ConvertWord(Bytes{}), "");
}

TEST_F(AgentTrace, DumpDataWritesOneLinePerSixteenBytes) {
  struct Case {
    size_t length;
    std::vector<std::string> lines;
  } cases[] = {
      {32,
       {"Data:", "0x00001000:     03020100    07060504    0b0a0908    0f0e0d0c",
        "0x00001010:     13121110    17161514    1b1a1918    1f1e1d1c"}},
      {20, {"Data:", "0x00001000:     03020100    07060504    0b0a0908    0f0e0d0c", "0x00001010:     13121110            "}},
      {17, {"Data:", "0x00001000:     03020100    07060504    0b0a0908    0f0e0d0c", "0x00001010:     10"}},
      {0, {"Data:", "0x00001000:     "}},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case holds only that case's lines.
    flash::testing::LogCapture logs;
    // In the 17-byte case the second line holds the one remaining byte with no padding, and its
    // address has moved up by 0x10.
    DumpData("Thread3", 0x1000, Sequence(c.length));
    EXPECT_EQ(logs.Texts("Thread3"), c.lines) << c.length;
  }
  // With mask 0x0f nothing is dumped, so dumping depends on a bit set in 0x30 but not in 0x0f.
  Trace().SetTraceInfo("0x0f", std::string());
  flash::testing::LogCapture logs;
  DumpData("Thread3", 0x1000, Sequence(4));
  EXPECT_TRUE(logs.Texts("Thread3").empty());
}

TEST_F(AgentTrace, SetFromALinesRecord) {
  Args args;
  args.trace = "0x3F";
  args.test_protocol = tarvel::TestProtocolMagic;
  SetTraceInfo(args);
  EXPECT_EQ(Trace().Mask(), 0x3F);
  EXPECT_TRUE(Trace().FaultInjectionOn());
  flash::testing::LogCapture logs;
  args.trace = "zz";
  // Invalid hex sets the mask to 0 and logs the reason under "Board0".
  SetTraceInfo(args);
  EXPECT_EQ(Trace().Mask(), 0);
  EXPECT_EQ(logs.Texts("Board0"), std::vector<std::string>{"args.trace :zz invalid hex , trace will be set to 0"});
}

TEST_F(AgentTrace, TestLogLine) {
  flash::testing::LogCapture logs;
  TestLog("Thread1", "42");
  EXPECT_EQ(logs.Texts("Thread1"), std::vector<std::string>{"Vossel lineno: 42 "});
}

// Every line sets the switches before it connects; readers always see one writer's mask
// whole, and the last writer wins.
TEST_F(AgentTrace, ConcurrentSettersLastWriterWins) {
  // Set before the reader starts, so the reader never sees the 0x30 left by TearDown.
  Trace().SetTraceInfo("0f", std::string());
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const uint8_t mask = Trace().Mask();
      ASSERT_TRUE(mask == 0x0F || mask == 0xF0) << int(mask);
    }
  });
  std::vector<std::thread> writers;
  for (int line = 0; line < 4; ++line) {
    writers.emplace_back([line] {
      for (int i = 0; i < 500; ++i) Trace().SetTraceInfo(line % 2 ? "0f" : "f0", std::string());
    });
  }
  for (auto& writer : writers) writer.join();
  // This write comes after every writer has joined, so the expected 0x0F does not depend on which
  // writer finished last.
  Trace().SetTraceInfo("0f", std::string());
  stop = true;
  reader.join();
  EXPECT_EQ(Trace().Mask(), 0x0F);
}

}  // namespace
}  // namespace flash::agentcmd
