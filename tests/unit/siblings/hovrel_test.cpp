// The boot-detection stand-in: one attempt against each program the simulated board can run,
// and its marks read by another thread while a loop writes them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/args.h"
#include "sim/download_board.h"
#include "sim/sim_agent.h"
#include "siblings/hovrel.h"
#include "common/tarvel.h"
#include "support/fake_line.h"
#include "support/virtual_timing.h"

namespace flash::testing {
namespace {

struct Detection {
  // Wires a simulated board in the given mode to a fake serial port with a five-second timeout and
  // passes the port to the manager through args. The agent handler is registered for Agent mode
  // only.
  explicit Detection(BoardMode mode) : board(mode) {
    board.AddHandler(BoardMode::Agent, &agent);
    port->SetPeer(&board);
    port->open();
    port->set_timeout(5.0);
    args.ser = port;
  }
  // Detaches the board, so the port holds no pointer to it once the members are destroyed.
  ~Detection() { port->SetPeer(nullptr); }

  // Declared first so that it is destroyed last, which keeps virtual timing in force while every
  // other member is torn down.
  ScopedVirtualTiming timing;
  DownloadBoard board;
  SimAgent agent;
  std::shared_ptr<FakeSerialPort> port = std::make_shared<FakeSerialPort>();
  FakeLine line{"Thread3", 1};
  hovrel::HovrelMgr manager{line};
  Args args;
};

TEST(HovrelDetection, OneAttemptTellsTheRomFromARunningAgentFromSilence) {
  struct Case {
    const char* name;
    BoardMode mode;
    int expected;
  };
  const Case cases[] = {
      {"ROM bootloader", BoardMode::Rom, 0},
      {"agent runs", BoardMode::Agent, 1},
      {"normal boot, silent", BoardMode::App, tarvel::PreambleNoRspErr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Detection d(c.mode);
    // A single call gives 0 for the ROM, 1 for a running agent, and PreambleNoRspErr when nothing
    // answers.
    EXPECT_EQ(d.manager.BootDetMgrMain(d.args), c.expected);
    EXPECT_EQ(d.port->timeout(), 5.0);  // the short echo wait is given back
  }
}

TEST(HovrelDetection, APortThatFailsIsNoAnswerNeverAnException) {
  Detection d(BoardMode::Rom);
  // The first write fails, which must give the same no-answer code as having no port at all.
  d.port->FailWriteAt(1);
  EXPECT_EQ(d.manager.BootDetMgrMain(d.args), tarvel::PreambleNoRspErr);
  d.args.ser = nullptr;
  EXPECT_EQ(d.manager.BootDetMgrMain(d.args), tarvel::PreambleNoRspErr);
}

TEST(HovrelMarks, MarksAreDistinctFromPassNumbersAndReadWholeFromAnotherThread) {
  EXPECT_LT(hovrel::HovrelMgr::tDetSuccessStat, 0);
  EXPECT_LT(hovrel::HovrelMgr::tDetFailStat, 0);
  EXPECT_NE(hovrel::HovrelMgr::tDetSuccessStat, hovrel::HovrelMgr::tDetFailStat);
  FakeLine line{"Thread4", 1};
  hovrel::HovrelMgr manager(line);
  EXPECT_EQ(manager.BootDetGetStat(), hovrel::HovrelMgr::tDetIdleStat);

  std::atomic<bool> done{false};
  std::atomic<int> odd{0};
  std::thread poller([&] {
    while (!done.load()) {
      const int stat = manager.BootDetGetStat();
      // Counts any read that falls below the fail mark or above pass 2, the range that the writing
      // loop uses.
      if (stat < hovrel::HovrelMgr::tDetFailStat || stat > 2) odd.fetch_add(1);
    }
  });
  for (int loop = 0; loop < 2000; ++loop) {
    manager.BootDetClearStat();
    for (int pass = 0; pass < 3; ++pass) manager.BootDetMarkStat(pass);
    // Loops alternate between the fail and success marks; the last loop, 1999, is odd, so the
    // final mark is success.
    manager.BootDetMarkStat(loop % 2 ? hovrel::HovrelMgr::tDetSuccessStat : hovrel::HovrelMgr::tDetFailStat);
  }
  done.store(true);
  poller.join();
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(manager.BootDetGetStat(), hovrel::HovrelMgr::tDetSuccessStat);
}

}  // namespace
}  // namespace flash::testing
