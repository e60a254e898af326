// The line command "burnone": one image, chosen by its type, burnt into the flash that its
// type allows; a bootloader, system or CP system image configured as skipped is only marked.
#include "common/exception_text.h"
#include "common/format.h"
#include "frontend/command_port.h"
#include "frontend/flash_operation.h"
#include "frontend/module_values.h"
#include "image/image_info.h"
#include "common/tarvel.h"

namespace flash::frontend {
namespace {

constexpr const char* kAgentType = "agentboot";

// The agent's entry holds the agent's own head, which every line's agent download sends. A
// burn builds an image head instead, so it works on a copy of the entry that no line
// downloads from.
std::shared_ptr<ImageInfo> BurnableEntry(const std::shared_ptr<ImageInfo>& entry, Args args) {
  if (entry->imgtype() != kAgentType) return entry;
  auto copy = std::make_shared<ImageInfo>();
  args.headpath = entry->headpath();
  args.bodypath = entry->bodypath();
  copy->InitInfo(args, entry->imgtype());
  copy->SetBurnAddr(entry->burnaddr());
  copy->SetOptStorTypeStr(entry->GetOptStorTypeStr());
  return copy;
}

struct SkippableImage {
  const char* imgtype;
  int64_t skip;
  int64_t index;
  const char* missing_text;
};

}  // namespace

int64_t FlashOperation::DownloadBurnOne(Args& args) {
  auto& log = Log();
  log.log(Format("DownloadBurnOne imgtype(%s)", args.imgtype.c_str()));
  const auto found = shared_.images.GetGLImgInfoByType(args.imgtype);
  if (!found) {
    log.logError(Format("DownloadBurnOne: GetGLImgInfoByType fail, args.imgtype=%s", args.imgtype.c_str()));
    return tarvel::UnknownImageError;
  }
  const auto entry = BurnableEntry(found, args);
  const std::string bodypath = entry->bodypath();

  args.burnaddr = entry->burnaddr();
  args.imgid = entry->imgid();
  log.log(Format("DownloadBurnOne imgtype(%s), burnaddr(0x%llx), imgid(0x%llx)", args.imgtype.c_str(),
                 static_cast<unsigned long long>(*args.burnaddr), static_cast<unsigned long long>(args.imgid)));
  log.log(Format("DownloadBurnOne file %s ", bodypath.c_str()));
  if (const int ret = PrepareImageEntry(*entry, args); ret != 0) return ret;

  log.log(Format("TryDownload %s start", bodypath.c_str()));
  tDLDMgr.DLDStatInit(entry);
  // A head read from a head file may carry another identifier than the entry's type gives.
  args.imgid = entry->imghd()->imgbody.GetIdentifier();

  BurnTrigger trigger = BurnTrigger::Plain;
  if (IsLegalCPImage(args) == 1) {
    log.log("TryDownload CP Image.");
    trigger = BurnTrigger::CpFlash;
  } else if (IsLegalAPImage(args) == 0) {
    tDLDMgr.SetDLDFail(*entry, tarvel::UnknownImageError);
    log.logError("DownloadBurnOne: IsLegalAPImage 0");
    return tarvel::UnknownImageError;
  }
  if (const int ret = TriggerAndTransfer(args, entry, uint32_t(args.imgid), trigger); ret != 0) return ret;
  if (const int64_t ret = BurnStatus(args, *entry, "TryDownload failed(0x%llx)", FailureOrder::LogThenMark); ret != 0) {
    return ret;
  }
  log.log("TryDownload success");
  return 0;
}

int64_t FlashOperation::BurnOne(Args& args) {
  auto& log = Log();
  // Whatever port object the steps leave in the record is closed on every way out.
  CommandPortScope port(tLineControl, args);
  if (const int ret = PrepareBurnPort(args); ret != 0) return ret;
  LineOpSnap("burnone");

  const auto& images = shared_.images;
  const SkippableImage skippable[] = {
      {"bootloader", args.blskip, imgidx_bl, "TryDownload bl failed(0x%x)"},
      {"system", args.sysskip, imgidx_sys, "TryDownload sys failed(0x%x)"},
      {"cp_system", args.cp_sysskip, images.Tables()->imgidx_cp_sys, "TryDownload sys failed(0x%x)"},
  };
  for (const SkippableImage& image : skippable) {
    if (args.imgtype != image.imgtype || image.skip == 0) continue;
    const int64_t ret = DldBurnImage(args, images.GetImgInfoByIdx(image.index), 0, BurnTrigger::Plain, image.skip,
                                     {image.missing_text, image.missing_text});
    if (ret == 0) log.log("TryDownload skip");
    return ret;
  }

  if (const int ret = BurnBringUpAgent(args); ret != 0) return ret;
  int64_t ret = 0;
  try {
    ret = DownloadBurnOne(args);
  } catch (...) {
    log.logError(Format("DownloadBurnOne except %d", 0));
    log.logDebug(ExceptionInFlight());
    port.Close();
    return tarvel::LineExceptError;
  }
  if (ret != 0) {
    log.logError(Format("Burn Failed(0x%llx)", static_cast<unsigned long long>(ret)));
    port.Close();
    return ret;
  }
  if (args.imgtype == "bootloader" && args.blskip == 0 && args.gpppkg == 1) LineOpSnap("burnone");
  port.Close();
  log.log("Burn OK!");
  return 0;
}

}  // namespace flash::frontend
