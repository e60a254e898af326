// The line object as a whole: its owned objects, the agent status that outlives a command, the
// serial trace lines and the image lock it was given.
#include "common/exception_text.h"
#include "common/format.h"
#include "frontend/flash_operation.h"
#include "frontend/module_values.h"

namespace flash::frontend {

// Members are constructed in declaration order, not list order. Each part gets *this as its owner,
// so no part's constructor may use a part declared after it.
FlashOperation::FlashOperation(std::string ModName, LineShared shared)
    : ModName_(std::move(ModName)),
      shared_(std::move(shared)),
      tLineControl(*this),
      tBootDetMgr(*this),
      tDLDMgr(*this),
      tLPCMgr(*this) {}

// Traces only when bit 0 of trc_ser_int is set. A failure while logging is caught here so that it
// does not reach the port code.
void FlashOperation::LogSerOpen(const Args& args, const std::string& msgstr) {
  try {
    if ((args.trc_ser_int & 1) == 1) Log().log("FlhOP,SerOpen->" + msgstr);
  } catch (...) {
    Log().log("FlhOP,LogSerOpen except");
    Log().logDebug(ExceptionInFlight());
  }
}

void FlashOperation::LogSerClose(const Args& args, const std::string& msgstr) {
  try {
    if ((args.trc_ser_int & 1) == 1) Log().log("FlhOP,SerClose->" + msgstr);
  } catch (...) {
    Log().log("FlhOP,LogSerClose except");
    Log().logDebug(ExceptionInFlight());
  }
}

int FlashOperation::UpdateRomVComFlag(Args& args, SerialPort& ser) { return tLineControl.UpdateRomVComFlag(args, ser); }

// This is the lock the line was given (for the registry's lines, the registry's tImageLock), so
// every line sharing it is serialised. Calls must come in lock/unlock pairs.
void FlashOperation::CallChildImageLock() { shared_.tImageLock.lock(); }

void FlashOperation::CallChildImageUnLock() { shared_.tImageLock.unlock(); }

void FlashOperation::ResetDldStat() { tDLDMgr.DLDStatReset(); }

void FlashOperation::SetAgDownloadStatus(int stat) {
  AgDownloadStatusVar = stat;
  Log().logDebug(Format("SetAgDownloadStatus %d", AgDownloadStatusVar));
}

int FlashOperation::GetAgDownloadStatus() {
  Log().logDebug(Format("GetAgDownloadStatus %d", AgDownloadStatusVar));
  return AgDownloadStatusVar;
}

// After a reset, a downloaded agent is recorded as not downloaded and a nonzero sync state is
// cleared. The board status is left alone.
void FlashOperation::UpdateStatAfterReset() {
  if (AgDownloadStatusVar == AgDownloadStatus) SetAgDownloadStatus(AgNotDownloadStatus);
  if (tLPCMgr.GetSyncStat() != 0) tLPCMgr.ResetSyncStat();
}

// The copy is taken under the mutex, so a reader never sees a response that is half replaced.
std::optional<Bytes> FlashOperation::ATResetRsp() const {
  std::lock_guard lock(at_reset_rsp_mutex_);
  return ATResetRspStr;
}

void FlashOperation::SetATResetRsp(std::optional<Bytes> rsp) {
  std::lock_guard lock(at_reset_rsp_mutex_);
  ATResetRspStr = std::move(rsp);
}

}  // namespace flash::frontend
