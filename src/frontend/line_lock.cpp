// Claim and release of a line around one line command.
#include "common/exception_text.h"
#include "common/format.h"
#include "frontend/line_registry.h"
#include "frontend/thread_msg.h"
#include "common/tarvel.h"

namespace flash::frontend {

int ProductLine::TryLockLineFunc(ProductionLine& line) {
  const TopThreadMsg claimed(ModName(), line.LineId);
  std::lock_guard lock(tPLLock);
  if (Stat_ == 0) {
    // The registry says no line is busy: a busy line means the two disagree, and no claim is
    // safe until a release has put them right again.
    bool SyncStatErr = false;
    for (const LineRef& other : lines_) {
      if (!IsLineBusy(*other)) continue;
      TopThreadMsg(ModName(), other->LineId).logError("TryLockLine, thread stat not sync");
      SyncStatErr = true;
    }
    if (SyncStatErr) return tarvel::LineBusyError;
  }
  if (IsLineBusy(line)) {
    claimed.logError("TryLockLine, thread stat busy");
    return tarvel::LineBusyError;
  }
  // The line first: a claim that fails while it marks the line leaves both states as they were.
  SetLineStart(line);
  Stat_ = 1;
  return 0;
}

int ProductLine::TryLockLine(ProductionLine& line) {
  try {
    return TryLockLineFunc(line);
  } catch (...) {
    Log().logError(Format("TryLockLine except %lld", static_cast<long long>(line.LineId)));
    Log().logDebug(ExceptionInFlight());
    return tarvel::LineBusyError;
  }
}

void ProductLine::UnLockLineFunc(ProductionLine& line) {
  std::lock_guard lock(tPLLock);
  if (Stat_ == 0) TopThreadMsg(ModName(), line.LineId).logError("UnLockLine, thread stat not sync");
  SetLineEnd(line);
  if (AnyBusyLocked() == 0) Stat_ = 0;
}

std::optional<int> ProductLine::UnLockLine(ProductionLine& line) {
  try {
    UnLockLineFunc(line);
    return std::nullopt;
  } catch (...) {
    Log().logError(Format("UnLockLine except %lld", static_cast<long long>(line.LineId)));
    Log().logDebug(ExceptionInFlight());
    return tarvel::LineBusyError;
  }
}

int ProductLine::GetPLStat() {
  std::lock_guard lock(tPLLock);
  return Stat_;
}

}  // namespace flash::frontend
