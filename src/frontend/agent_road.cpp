// The agent on a line: its download to the ROM bootloader, the sync with it at the agent rate,
// and the recovery of an agent that already runs when the download fails.
#include "common/exception_text.h"
#include "common/format.h"
#include "common/timing.h"
#include "image/image_ids.h"
#include "frontend/command_port.h"
#include "frontend/flash_operation.h"
#include "frontend/module_values.h"
#include "image/image_info.h"
#include "common/tarvel.h"

namespace flash::frontend {
namespace {

// A board whose download failed may still be booting an agent: give it time before the sync.
constexpr double kRecoveryWait = 2.0;

}  // namespace

int FlashOperation::PrepareAgentEntry(ImageInfo& entry, Args& args) {
  int ret = 0;
  std::optional<std::string> head_failure;  // the exception that head generation raised
  {
    std::lock_guard lock(shared_.tImageLock);
    if (entry.GetGenImgHdFlag() == 0) {
      try {
        ret = entry.GenAgImghd(args);
      } catch (...) {
        head_failure = ExceptionInFlight();
      }
    }
    if (ret == 0 && !head_failure && entry.GetLoadImgFlag() == 0) ret = entry.LoadImage(args);
  }
  if (head_failure) {
    Log().logError("TryDownload GenAgImghd except");
    Log().logDebug(*head_failure);
    return tarvel::UnknownExceptError;
  }
  return ret;
}

int FlashOperation::DownloadAgent(Args& args) {
  auto& log = Log();
  tDLDMgr.SetDLDPara(args);
  if (GetAgDownloadStatus() == AgDownloadStatus) {
    log.log("agentboot is downloaded already");
    args.agskip = 1;
  } else {
    args.agskip = GetCliSkipConnect(args) != 0 ? 1 : 0;
  }
  if (args.agskip == 0) SetAgDownloadStatus(AgNotDownloadStatus);

  const auto entry = shared_.images.GetImgInfoByIdx(imgidx_ag);
  if (!entry) {
    log.logError(Format("TryDownload agentboot failed(0x%x)", tarvel::FileNotExistErr));
    return tarvel::FileNotExistErr;
  }
  if (args.agskip == 1) {
    tDLDMgr.DLDStatInit(entry);
    tDLDMgr.SetDLDSkip(*entry);
    shared_.agimginfo.Set(entry);
    log.log("TryDownload agentboot skip");
    return 0;
  }

  args.imgid = OBMIDENTIFIER;
  if (const int ret = PrepareAgentEntry(*entry, args); ret != 0) return ret;
  shared_.agimginfo.Set(entry);
  tDLDMgr.DLDStatInit(entry);
  log.log(Format("TryDownload %s start", entry->bodypath().c_str()));
  if (const int ret = tDLDMgr.TryDownload(PortOf(args), entry, OBMIDENTIFIER); ret != 0) {
    log.logError(Format("TryDownload failed(0x%x)", ret));
    return ret;
  }
  log.log("TryDownload agentboot success");
  SetAgDownloadStatus(AgDownloadStatus);
  // The agent runs; a port that will not reopen at its rate is the failure to report.
  return ReopenAtAgentBaud(args);
}

int FlashOperation::ReopenAtAgentBaud(Args& args) {
  const int ret = tLineControl.ConfigAgentBaud(args);
  if (ret != 0) ClosePortIfOpen(tLineControl, args);
  return ret;
}

int FlashOperation::LPCSyncDetect(Args& args) {
  auto& log = Log();
  int ret = ReopenAtAgentBaud(args);
  const bool reopened = ret == 0;
  if (reopened) {
    if (args.detect != 1 && GetAgDownloadStatus() != AgDownloadStatus) {
      GetTiming().Sleep(kRecoveryWait);
      log.log("LPCSyncDetect try recovery");
    }
    ret = tLPCMgr.LPCSyncProcess(args);
    if (ret == 0) {
      log.log("LPCSyncDetect: success");
      SetAgDownloadStatus(AgDownloadStatus);
      return 0;
    }
  }
  log.logError(Format("LPCSyncDetect failed(0x%x)", ret));
  if (reopened && GetAgDownloadStatus() == AgDownloadStatus) {
    log.logWarn("Agentboot connection break");
    ret = tarvel::AgentBootSyncErr;
  }
  SetAgDownloadStatus(AgNotDownloadStatus);
  tLineControl.SetBoardStatus(BoardStatusNotReset);
  return ret;
}

void FlashOperation::MarkAgentSynDetFail(int err) {
  if (const auto entry = shared_.agimginfo.Get()) tDLDMgr.SetDLDSynDetFail(*entry, err);
}

void FlashOperation::MarkAgentSynDetSuc() {
  if (const auto entry = shared_.agimginfo.Get()) tDLDMgr.SetDLDSynDetSuc(*entry);
}

void FlashOperation::DisarmIdleSynDet() {
  if (tDLDMgr.ReSyncInfo().IsSyncDetMatch(download::SyncDetInfo::step_sync_idle, nullptr) == 1) {
    tDLDMgr.SetDLDSynDetStepEnd();
  }
}

int FlashOperation::TryAgDldOrSync(Args& args, int dld_sync_mux_sel) {
  if (dld_sync_mux_sel != 0) {
    // A sync alone has no agent download to watch, so it neither arms nor marks the detection.
    const int ret = LPCSyncDetect(args);
    if (ret != 0) tLineControl.CloseSer(args);
    return ret;
  }
  tDLDMgr.SetDLDSynDetStepStart();
  const int ret = DownloadAgent(args);
  if (ret == 0) {
    DisarmIdleSynDet();
    return 0;
  }
  Log().logError(Format("DownloadAgent failed(0x%x)", ret));
  if (GetLPCTryRecover(args) == 0 || LPCSyncDetect(args) != 0) {
    tLineControl.CloseSer(args);
    MarkAgentSynDetFail(ret);
    DisarmIdleSynDet();
    return ret;
  }
  MarkAgentSynDetSuc();
  DisarmIdleSynDet();
  return 0;
}

}  // namespace flash::frontend
