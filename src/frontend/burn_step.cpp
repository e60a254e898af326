// One image burnt through the running agent: its head and body made ready once for all lines,
// a fresh download record, the agent told which image comes (and into which flash), the image
// sent, and the agent asked how the burn went.
#include "agentcmd/payload_cells.h"
#include "common/format.h"
#include "frontend/flash_operation.h"
#include "image/image_info.h"
#include "common/tarvel.h"

namespace flash::frontend {

int FlashOperation::PrepareImageEntry(ImageInfo& entry, Args& args) {
  std::lock_guard lock(shared_.tImageLock);
  if (entry.GetGenImgHdFlag() == 0) {
    if (const int ret = entry.GenImghd(args); ret != 0) return ret;
  }
  if (entry.GetLoadImgFlag() == 0) return entry.LoadImage(args);
  return 0;
}

int FlashOperation::TriggerAndTransfer(Args& args, const std::shared_ptr<ImageInfo>& entry, uint32_t identifier,
                                       BurnTrigger trigger) {
  auto& log = Log();
  int ret = 0;
  if (trigger == BurnTrigger::CpFlash) {
    agentcmd::LPCOptPara option;
    option.SetOptStorage(tarvel::StorIdCpFlash);
    ret = tLPCMgr.LPCBurnOneExtTrig(args, option);
  } else {
    ret = tLPCMgr.LPCBurnOneTrig(args);
  }
  if (ret != 0) {
    log.logError(Format("LPCBurnOneTrig failed(0x%x)", ret));
    tDLDMgr.SetDLDFail(*entry, ret);
    return ret;
  }
  log.log("LPCBurnOneTrig success");

  ret = tDLDMgr.DLDPreSync(PortOf(args));
  if (ret != 0) {
    log.logError(Format("DLDPreSync failed(0x%x)", ret));
    tDLDMgr.SetDLDFail(*entry, ret);
    return ret;
  }
  ret = tDLDMgr.TryDownloadForm(PortOf(args), entry, identifier);
  if (ret != 0) {
    log.logError(Format("TryDownload failed(0x%x)", ret));
    // Whatever the transfer left in the record, the host must read this failure.
    tDLDMgr.SetDLDFail(*entry, ret);
  }
  return ret;
}

int64_t FlashOperation::BurnStatus(Args& args, const ImageInfo& entry, const char* failed_text,
                                   FailureOrder order) {
  const int64_t ret = tLPCMgr.LPCGetBurnStat(args);
  if (ret == 0) return 0;
  if (order == FailureOrder::MarkThenLog) tDLDMgr.SetDLDFail(entry, ret);
  Log().logError(Format(failed_text, static_cast<unsigned long long>(ret)));
  if (order == FailureOrder::LogThenMark) tDLDMgr.SetDLDFail(entry, ret);
  return ret;
}

int64_t FlashOperation::DldBurnImage(Args& args, const std::shared_ptr<ImageInfo>& entry, uint32_t identifier,
                                     BurnTrigger trigger, int64_t skip, const MissingEntryTexts& texts) {
  auto& log = Log();
  if (!entry) {
    log.logError(Format(skip != 0 ? texts.skip : texts.burn, tarvel::FileNotExistErr));
    return tarvel::FileNotExistErr;
  }
  const std::string headpath = entry->headpath();
  const std::string bodypath = entry->bodypath();
  if (skip != 0) {
    log.log(Format("TryDownload skip:headpath=%s, bodypath=%s", headpath.c_str(), bodypath.c_str()));
    tDLDMgr.DLDStatInit(entry);
    tDLDMgr.SetDLDSkip(*entry);
    return 0;
  }

  // Head generation takes the burn address and the signing key's identifier from the record.
  args.burnaddr = entry->burnaddr();
  args.imgid = identifier;
  if (const int ret = PrepareImageEntry(*entry, args); ret != 0) return ret;
  tDLDMgr.DLDStatInit(entry);
  log.log(Format("TryDownload:headpath=%s, bodypath=%s", headpath.c_str(), bodypath.c_str()));
  if (const int ret = TriggerAndTransfer(args, entry, identifier, trigger); ret != 0) return ret;
  log.log("TryDownload finish");
  const int64_t status =
      BurnStatus(args, *entry, "TryDownload LPCGetBurnStat failed(0x%llx)", FailureOrder::MarkThenLog);
  if (status != 0) return status;
  log.log(Format("TryDownload success:headpath=%s, bodypath=%s", headpath.c_str(), bodypath.c_str()));
  return 0;
}

}  // namespace flash::frontend
