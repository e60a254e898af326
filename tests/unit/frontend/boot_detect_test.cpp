// The boot selection and the detection loop's passes and marks, against the simulated board.
#include "common/format.h"
#include "frontend/module_values.h"
#include "flash_line_fixture.h"
#include "siblings/hovrel.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

using hovrel::HovrelMgr;
using MarkList = std::vector<std::string>;

class BootDetect : public LineTest {
 protected:
  // Each row then starts on the line's port already open.
  BootDetect() { OpenLinePort(); }
  // The manager's calls as its debug lines show them.
  MarkList Marks() const {
    MarkList marks;
    for (const auto& text : logs.Texts("Thread0")) {
      // Marks turns the manager's debug lines into "clear", "success", "fail" or a pass number, in
      // log order.
      if (text.starts_with("BootDetClearStat")) marks.push_back("clear");
      if (text.starts_with("BootDetMarkStat ")) {
        // 16 is the length of "BootDetMarkStat ", so only the number is parsed.
        const int mark = std::stoi(text.substr(16));
        marks.push_back(mark == HovrelMgr::tDetSuccessStat ? "success"
                        : mark == HovrelMgr::tDetFailStat  ? "fail"
                                                           : std::to_string(mark));
      }
    }
    return marks;
  }
  // Each "BootDetMgrMain " line counts as one detection attempt.
  int Attempts() const {
    int attempts = 0;
    for (const auto& text : logs.Texts("Thread0")) attempts += text.starts_with("BootDetMgrMain ") ? 1 : 0;
    return attempts;
  }
};

// Each row expects "clear", then one mark per pass index, then "success" or "fail".
TEST_F(BootDetect, LoopMarksFollowEachCourse) {
  struct Row {
    const char* name;
    int64_t detect;
    int64_t detcnt;
    BoardMode board;
    int silent_from;   // agent sync attempts from this one on go unanswered (0: none)
    int silent_until;  // ...up to this one
    int result;
    MarkList marks;
  };
  const int no_answer = tarvel::PreambleNoRspErr;
  // In the second row, sync attempts 1 and 2 go unanswered and the third is answered. That makes
  // passes 0, 1 and 2, the result 1 and a final "fail" mark. In the third row only attempt 3 is
  // silent, and the result is no answer.
  const Row rows[] = {
      {"detected in the first pass", 1, 3, BoardMode::Rom, 0, 0, 0, {"clear", "0", "success"}},
      {"no answer, no answer, agent: sync only", 1, 3, BoardMode::Agent, 1, 2, 1, {"clear", "0", "1", "2", "fail"}},
      {"agent, agent, no answer: failure", 1, 3, BoardMode::Agent, 3, 3, no_answer, {"clear", "0", "1", "2", "fail"}},
      {"mode 2 makes one pass whatever detcnt says", 2, 3, BoardMode::App, 0, 0, no_answer, {"clear", "0", "fail"}},
      {"mode 5 makes one pass", 5, 3, BoardMode::Agent, 0, 0, 1, {"clear", "0", "fail"}},
      {"detcnt 0: no pass", 1, 0, BoardMode::App, 0, 0, 0, {"clear"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    board.SetMode(row.board);
    board.sim_agent.faults.Clear();
    if (row.silent_from > 0) {
      // The last argument is how many attempts stay silent: for example 1 to 2 gives 2.
      board.sim_agent.faults.At(SimAgent::kSyncWordKey, row.silent_from, Fault::Silence(),
                                row.silent_until - row.silent_from + 1);
    }
    TestLine fresh(tables);
    Args call = args;
    call.detect = row.detect;
    call.detcnt = row.detcnt;
    logs.Clear();
    EXPECT_EQ(fresh.BootSyncDetSelProc(call), row.result);
    EXPECT_EQ(Marks(), row.marks);
    // A list holding only "clear" means no pass ran, so the state stays idle even with result 0.
    // Otherwise the state is success for 0 and fail for anything else.
    EXPECT_EQ(fresh.tBootDetMgr.BootDetGetStat(),
              row.marks.size() == 1 ? HovrelMgr::tDetIdleStat
              : row.result == 0     ? HovrelMgr::tDetSuccessStat
                                    : HovrelMgr::tDetFailStat);
    EXPECT_FALSE(fresh.ATResetRsp().has_value());  // no AT text configured: nothing sent
  }
}

TEST_F(BootDetect, SelectionWithoutDetection) {
  struct Row {
    const char* name;
    std::optional<int64_t> skipconnect;
    int agent_status;
    int64_t detect;
    int passes;
  };
  // skipconnect 1, an agent marked downloaded or detect 0 each give no attempt, result 0 and no
  // marks. skipconnect 2 still makes all three passes.
  const Row rows[] = {
      {"skip-connect 1 with detection", 1, 0, 1, 0},
      {"agent marked downloaded", std::nullopt, 1, 1, 0},
      {"no detection configured", std::nullopt, 0, 0, 0},
      {"skip-connect 2 counts for nothing", 2, 0, 1, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestLine fresh(tables);
    fresh.SetAgDownloadStatus(row.agent_status);
    Args call = args;
    call.skipconnect = row.skipconnect;
    call.detect = row.detect;
    call.detcnt = 3;
    logs.Clear();
    const int result = fresh.BootSyncDetSelProc(call);
    EXPECT_EQ(Attempts(), row.passes);
    if (row.passes == 0) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(Marks().empty());
    }
  }
}

// The AT reset fails in pass 0 before any attempt, so the loop marks fail at once and returns the
// open error.
TEST_F(BootDetect, FailingATResetEndsTheLoopAtOnce) {
  args.detect = 1;
  args.atreset = "at+qmrst=delay,200\r\n";
  ports.FailNextOpens(1);
  EXPECT_EQ(line.BootSyncDetSelProc(args), tarvel::ComOpenFailErr);
  EXPECT_EQ(Marks(), (MarkList{"clear", "fail"}));
  EXPECT_EQ(Attempts(), 0);
  const auto texts = logs.Texts("Thread0");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "BootSyncDetLoop 0"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "BootDetATResetSel fail"), texts.end());
}

}  // namespace
}  // namespace flash::testing
