// Preamble synchronisation with the simulated ROM and agent.
#include <gtest/gtest.h>

#include "common/interrupt.h"
#include "download/download_constants.h"
#include "download/download_trace.h"
#include "sim_line.h"
#include "support/log_capture.h"
#include "support/row_names.h"

namespace flash::download {
namespace {

using testing::BoardMode;
using testing::DownloadSide;
using testing::Fault;
using testing::LogCapture;
using testing::SimLine;

// The four-byte preamble word written on each try; CountWrites tells the ROM and agent routines
// apart by which of these two words appears among the port's writes.
const Bytes kRomWord = {0x00, 0xD3, 0x02, 0x2B};
const Bytes kAgentWord = {0xAA, 0xD3, 0x02, 0x2B};

// Counts only writes equal to the whole word, so a word split over two writes or sent inside a
// longer write is not counted.
size_t CountWrites(const testing::FakeSerialPort& port, const Bytes& word) {
  size_t count = 0;
  for (const auto& write : port.Writes()) count += write == word ? 1 : 0;
  return count;
}

enum class Routine { Idle, PreSync };

// One case of the table test: the routine and board mode, faults keyed to the preamble receipt at
// which the simulated side applies them, the expected return code, the number of preamble-word
// writes, and the expected log lines.
struct Row {
  const char* name;
  Routine routine;
  BoardMode mode;
  std::vector<std::pair<int, Fault>> faults;  // preamble receipt number (from 1), fault
  int ret;
  // Each try writes the word twice, so 2 means one try, 4 means two and 6 means three.
  size_t preamble_writes;
  std::vector<std::string> lines;  // the routine's own lines, in order (trace lines left out)
};

// Keeps Thread1 texts that hold one of the four markers, plus any text of exactly eight
// characters, which is how the echoed word shows in the expected rows (00d3022b).
std::vector<std::string> RoutineLines(const LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& text : capture.Texts("Thread1")) {
    if (text.find("Preamble") != std::string::npos || text.find("Peamble") != std::string::npos ||
        text.find("DLDPreSync") != std::string::npos || text.find("GlobalReset") != std::string::npos ||
        text.size() == 8) {
      lines.push_back(text);
    }
  }
  return lines;
}

// Idle rows run DLDIdleProcess on a ROM board and PreSync rows run DLDPreSync on an agent board.
// In the reset-marker rows the third receipt ends the routine with DownloadBreakError after three
// tries (6 writes). The idle routine logs a short-read line for each silent try, while pre-sync
// logs neither those lines nor a repeated send line.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"ROM echoes at once", Routine::Idle, BoardMode::Rom, {}, 0, 2,
       {"Preamble Send", "Preamble Received Rsp", "Peamble Sync Success", "00d3022b"}},
      {"agent echoes at once", Routine::PreSync, BoardMode::Agent, {}, 0, 2,
       {"DLDPreSync Preamble Send", "DLDPreSync Preamble Received Rsp", "DLDPreSync Sync Success", "aad3022b"}},
      {"two bytes, then the echo", Routine::Idle, BoardMode::Rom, {{1, Fault::ShortFrame(2)}}, 0, 4,
       {"Preamble Send", "Preamble Received Rsp ,  Len 2 <4  ", "Preamble Received Rsp", "Peamble Sync Success",
        "00d3022b"}},
      // An echo later than the half second: the input is not flushed, so it is still read.
      {"late echo", Routine::Idle, BoardMode::Rom, {{1, Fault::Delay(0.7)}, {2, Fault::Silence()}}, 0, 4,
       {"Preamble Send", "Preamble Received Rsp ,  Len 0 <4  ", "Preamble Received Rsp", "Peamble Sync Success",
        "00d3022b"}},
      {"wrong echo is flushed", Routine::PreSync, BoardMode::Agent, {{1, Fault::WrongEcho({1, 2, 3, 4})}}, 0, 4,
       {"DLDPreSync Preamble Send", "DLDPreSync Preamble Received Rsp",
        "DLDPreSync Preamble Received Rsp err:01020304 ", "DLDPreSync Preamble Received Rsp",
        "DLDPreSync Sync Success", "aad3022b"}},
      {"reset marker on the third try", Routine::Idle, BoardMode::Rom,
       {{1, Fault::Silence()}, {2, Fault::Silence()}, {3, Fault::ResetMarker()}}, tarvel::DownloadBreakError, 6,
       {"Preamble Send", "Preamble Received Rsp ,  Len 0 <4  ", "Preamble Received Rsp ,  Len 0 <4  ",
        "Preamble Received Rsp", "GlobalReset", "Peamble Sync break"}},
      {"reset marker, pre-sync", Routine::PreSync, BoardMode::Agent,
       {{1, Fault::Silence()}, {2, Fault::Silence()}, {3, Fault::ResetMarker()}}, tarvel::DownloadBreakError, 6,
       {"DLDPreSync Preamble Send", "DLDPreSync Preamble Received Rsp", "GlobalReset", "DLDPreSync break"}},
  };
  return rows;
}

class PreambleTable : public ::testing::TestWithParam<Row> {};

TEST_P(PreambleTable, EchoAndTries) {
  const Row& row = GetParam();
  SimLine sim(row.mode);
  // Faults are registered before the routine starts, so they apply from the first receipt.
  for (const auto& [receipt, fault] : row.faults) sim.side().Faults().At(DownloadSide::kPreamble, receipt, fault);
  // Capture starts just before the call, so only the routine's own output is compared.
  LogCapture capture;
  const int ret = row.routine == Routine::Idle ? sim.manager.DLDIdleProcess(sim.port) : sim.manager.DLDPreSync(sim.port);
  EXPECT_EQ(ret, row.ret);
  EXPECT_EQ(CountWrites(sim.port, row.mode == BoardMode::Rom ? kRomWord : kAgentWord), row.preamble_writes);
  EXPECT_EQ(RoutineLines(capture), row.lines);
  // Every row, success or break, must leave the port at its normal time-out, not the half-second
  // preamble wait.
  EXPECT_EQ(sim.port.timeout(), SimLine::kPortTimeout);
}

INSTANTIATE_TEST_SUITE_P(Preamble, PreambleTable, ::testing::ValuesIn(Rows()), testing::RowName());

TEST(Preamble, SilentDeviceGetsMaxPreambleCountPlusOneTriesAtHalfASecond) {
  SimLine sim(BoardMode::Rom);
  sim.side().Faults().Always(DownloadSide::kPreamble, Fault::Silence());
  // With max_preamble_cnt 8 the idle routine makes 9 tries: 18 writes of the ROM word at two per
  // try, and 9 short-read lines, one per silent try.
  sim.manager.max_preamble_cnt = 8;
  LogCapture capture;
  EXPECT_EQ(sim.manager.DLDIdleProcess(sim.port), PreambleNoRspErr);
  EXPECT_EQ(CountWrites(sim.port, kRomWord), 18u);
  // The first time-out set is the half-second preamble wait; the last is the restore of the port's
  // own time-out.
  const auto timeouts = sim.port.Timeouts();
  EXPECT_EQ(timeouts.front(), 0.5);
  EXPECT_EQ(timeouts.back(), SimLine::kPortTimeout);
  size_t short_lines = 0;
  for (const auto& text : capture.Texts("Thread1")) short_lines += text == "Preamble Received Rsp ,  Len 0 <4  ";
  EXPECT_EQ(short_lines, 9u);
  // Each simulated wait during the tries lasts exactly half a second.
  for (const auto& wait : sim.timing->Waits()) EXPECT_EQ(wait.seconds, 0.5);
}

TEST(Preamble, PreSyncAlwaysSendsTheAgentWordAndTriesSevenTimes) {
  SimLine sim(BoardMode::Agent);
  // Step 0 is set to show that the word pre-sync writes does not follow the port's step; with its
  // defaults it makes seven tries (14 writes) and logs only its send line.
  sim.port.set_step(0);
  sim.side().Faults().Always(DownloadSide::kPreamble, Fault::Silence());
  LogCapture capture;
  EXPECT_EQ(sim.manager.DLDPreSync(sim.port), PreambleNoRspErr);
  EXPECT_EQ(CountWrites(sim.port, kAgentWord), 14u);
  EXPECT_EQ(RoutineLines(capture), (std::vector<std::string>{"DLDPreSync Preamble Send"}));
}

TEST(Preamble, TracePreambleDisableSilencesOnlyTheTraceLines) {
  SimLine sim(BoardMode::Rom);
  // Mask 80 turns off the preamble trace lines, yet the routine's result lines, success and the
  // echoed word, still appear.
  Trace().SetTraceInfo("80", std::nullopt);
  LogCapture capture;
  const int ret = sim.manager.DLDIdleProcess(sim.port);
  // The mask is reset straight after the call, before the checks, because Trace() is shared by
  // every test in the process.
  Trace().SetTraceInfo("0", std::nullopt);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(RoutineLines(capture), (std::vector<std::string>{"Peamble Sync Success", "00d3022b"}));
}

// A port failure in the middle of the tries must not leave the short preamble time-out on
// the port for the exchanges that follow.
TEST(Preamble, PortTimeoutIsRestoredWhenThePortFails) {
  for (const auto routine : {Routine::Idle, Routine::PreSync}) {
    SimLine sim(routine == Routine::Idle ? BoardMode::Rom : BoardMode::Agent);
    sim.side().Faults().Always(DownloadSide::kPreamble, Fault::Silence());
    // Write 3 is the first write of the second try, since each try writes the word twice, so the
    // failure comes after the short preamble time-out has been set.
    sim.port.FailWriteAt(3);
    EXPECT_THROW(routine == Routine::Idle ? sim.manager.DLDIdleProcess(sim.port) : sim.manager.DLDPreSync(sim.port),
                 SerialError);
    EXPECT_EQ(sim.port.timeout(), SimLine::kPortTimeout);
  }
}

TEST(Preamble, PortTimeoutIsRestoredAfterAUserInterrupt) {
  SimLine sim(BoardMode::Rom);
  // The interrupt comes at the second write, inside the first try, and leaves as a UserInterrupt
  // exception rather than a return code.
  sim.board.InterruptAtWrite(2);
  EXPECT_THROW(sim.manager.DLDIdleProcess(sim.port), UserInterrupt);
  EXPECT_EQ(sim.port.timeout(), SimLine::kPortTimeout);
}

TEST(DetectTrySync, PutsThePortInTheBootloaderVariant) {
  SimLine sim(BoardMode::Rom);
  // Starting at step 1 shows that DetectTrySync itself sets step 0; two writes mean it synced on
  // the first try.
  sim.port.set_step(1);
  EXPECT_EQ(sim.manager.DetectTrySync(sim.port), 0);
  EXPECT_EQ(sim.port.step(), 0);
  EXPECT_EQ(CountWrites(sim.port, kRomWord), 2u);
}

// Each block uses a fresh SimLine; DetectTrySync turns the interrupt and the port failure, which
// propagate as exceptions from the preamble routines above, into return codes, each with its own
// log line.
TEST(DetectTrySync, TurnsEveryOutcomeIntoACode) {
  {
    SimLine sim(BoardMode::Rom);
    sim.board.InterruptAtWrite(1);
    LogCapture capture;
    EXPECT_EQ(sim.manager.DetectTrySync(sim.port), tarvel::DownloadBreakError);
    EXPECT_TRUE(capture.Contains("Download->DetectSync DownloadBreak"));
  }
  {
    SimLine sim(BoardMode::Rom);
    sim.port.FailWriteAt(1);
    LogCapture capture;
    EXPECT_EQ(sim.manager.DetectTrySync(sim.port), tarvel::LineExceptError);
    EXPECT_TRUE(capture.Contains("Download->DetectSync except"));
  }
  {
    SimLine sim(BoardMode::Rom);
    // A count of 0 keeps the silent case short before it gives up with PreambleNoRspErr.
    sim.manager.max_preamble_cnt = 0;
    sim.side().Faults().Always(DownloadSide::kPreamble, Fault::Silence());
    LogCapture capture;
    EXPECT_EQ(sim.manager.DetectTrySync(sim.port), PreambleNoRspErr);
    EXPECT_TRUE(capture.Contains("Download->DetectSync failed"));
  }
}

}  // namespace
}  // namespace flash::download
