// The boot selection of a line command: download the agent, only sync with one that runs, or
// fail; with boot detection configured, by passes of AT reset and detection attempt.
#include "common/format.h"
#include "frontend/flash_operation.h"
#include "frontend/module_values.h"

namespace flash::frontend {

int FlashOperation::BootSyncDetSelProc(Args& args) {
  if (args.skipconnect == 1) return 0;
  if (GetAgDownloadStatus() == AgDownloadStatus) return 0;
  if (args.detect == 0) return 0;
  if (args.detect == 1) return BootSyncDetLoop(args, args.detcnt);
  return BootSyncDetLoop(args, 1);
}

int FlashOperation::BootSyncDetLoop(Args& args, int64_t LoopCnt) {
  auto& log = Log();
  int ret = 0;
  tBootDetMgr.BootDetClearStat();
  for (int64_t pass = 0; pass < LoopCnt; ++pass) {
    log.log(Format("BootSyncDetLoop %lld", static_cast<long long>(pass)));
    ret = BootDetATResetSel(args);
    if (ret != 0) {
      log.log("BootDetATResetSel fail");
      tBootDetMgr.BootDetMarkStat(tBootDetMgr.tDetFailStat);
      return ret;
    }
    tBootDetMgr.BootDetMarkStat(static_cast<int>(pass));
    ret = tBootDetMgr.BootDetMgrMain(args);
    if (ret == 0) {
      tBootDetMgr.BootDetMarkStat(tBootDetMgr.tDetSuccessStat);
      return 0;
    }
  }
  if (ret != 0) tBootDetMgr.BootDetMarkStat(tBootDetMgr.tDetFailStat);
  return ret;
}

}  // namespace flash::frontend
