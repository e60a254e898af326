#pragma once
// Boot detection: one manager per production line makes detection attempts on the line's open
// port and keeps the last mark of the detection loop, which the host polls from other threads.
#include <atomic>
#include <string>

#include "common/line_parent.h"

namespace flash {
struct Args;
}

namespace hovrel {

class HovrelMgr {
 public:
  // Mark of a loop that has not run yet, or was cleared.
  static constexpr int tDetIdleStat = -1;
  // Marks of a finished loop; pass numbers (0 and up) are the marks in between.
  static constexpr int tDetSuccessStat = -2;
  static constexpr int tDetFailStat = -3;

  // Reads the line's log module name once; takes no lock of the line's registry.
  explicit HovrelMgr(const flash::LineParent& line);

  void BootDetClearStat();
  void BootDetMarkStat(int stat);
  // The last mark; safe from any thread at any time.
  int BootDetGetStat() const;

  // One detection attempt on the open port `args.ser`: 0 when the ROM bootloader echoes its
  // preamble, 1 when an agent echoes its sync word instead, otherwise the no-answer code.
  // A port that fails counts as no answer.
  int BootDetMgrMain(const flash::Args& args);

 private:
  const std::string ModName_;
  std::atomic<int> stat_{tDetIdleStat};
};

}  // namespace hovrel
