// The line commands that work on the chip through the agent without burning images.
#include "common/exception_text.h"
#include "frontend/command_port.h"
#include "frontend/flash_operation.h"
#include "frontend/module_values.h"
#include "common/tarvel.h"

namespace flash::frontend {

// TryConnect's nonzero code is returned as it stands and the operation never runs; the operation
// gets the port scope so it can close the port itself, as FlashErase does.
template <class Operation>
int FlashOperation::ConnectedCommand(Args& args, Operation operation) {
  CommandPortScope port(tLineControl, args);
  if (const int ret = TryConnect(args); ret != 0) return ret;
  return operation(port);
}

int FlashOperation::EfuseRead(Args& args) {
  return ConnectedCommand(args, [&](CommandPortScope&) { return tLPCMgr.LPCEFuseRead(args); });
}

int FlashOperation::EfuseBurn(Args& args) {
  return ConnectedCommand(args, [&](CommandPortScope&) { return tLPCMgr.LPCEFuseBurn(args); });
}

int FlashOperation::MemRead(Args& args) {
  return ConnectedCommand(args, [&](CommandPortScope&) { return tLPCMgr.LPCMemRd(args); });
}

int FlashOperation::MemWrite(Args& args) {
  return ConnectedCommand(args, [&](CommandPortScope&) { return tLPCMgr.LPCMemWr(args); });
}

// The dump goes straight to the manager, with no port scope and no connect.
int FlashOperation::EfuseDump(Args& args) { return tLPCMgr.LPCEFuseDumpFile(args); }

int FlashOperation::FlashErase(Args& args) {
  return ConnectedCommand(args, [&](CommandPortScope& port) {
    int ret = 0;
    try {
      ret = tLPCMgr.LPCFlashErase(args);
    } catch (...) {
      // The exception is named while still in flight. Any exception becomes LineExceptError, and
      // the port is closed on this path just as on the normal path.
      const std::string named = ExceptionInFlight();
      port.Close();
      Log().logError("FlashErase except");
      Log().logDebug(named);
      return tarvel::LineExceptError;
    }
    port.Close();
    return ret;
  });
}

int FlashOperation::SysReset(Args& args) {
  // Unless GetCliFlag is nonzero, a reset is refused with AgNotSyncInvRstErr before any port is
  // opened whenever the agent status differs from AgDownloadStatus.
  if (GetCliFlag(args) == 0 && GetAgDownloadStatus() != AgDownloadStatus) {
    Log().logError("sysreset does need when not sync yet ");
    return tarvel::AgNotSyncInvRstErr;
  }
  return ConnectedCommand(args, [&](CommandPortScope&) {
    const int ret = tLPCMgr.LPCSysReset(args);
    // The chip restarts: neither the board's download mode nor the agent can be counted on.
    tLineControl.SetBoardStatus(BoardStatusNotReset);
    // The status is updated whatever LPCSysReset returned, so a failed reset still drops the
    // line's agent status.
    UpdateStatAfterReset();
    return ret;
  });
}

}  // namespace flash::frontend
