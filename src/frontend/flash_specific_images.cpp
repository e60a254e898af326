// The CP system image, burnt into the CP flash or the AP flash as the configuration's two
// flash-specific image lists say, once the lists have been checked against each other.
#include <algorithm>

#include "common/format.h"
#include "frontend/flash_operation.h"
#include "frontend/param_copies.h"
#include "image/image_ids.h"
#include "common/tarvel.h"

namespace flash::frontend {
namespace {

constexpr const char* kCpSystem = "cp_system";
constexpr FlashOperation::MissingEntryTexts kCpSysTexts{"TryDownload cp sys failed(0x%x)",
                                                        "TryDownload sys failed(0x%x)"};
constexpr FlashOperation::MissingEntryTexts kSysTexts{"TryDownload sys failed(0x%x)", "TryDownload sys failed(0x%x)"};

int64_t Occurrences(const TextList& list, const std::string& word) {
  return std::count(list.begin(), list.end(), word);
}

std::shared_ptr<ImageInfo> CpSystemEntry(const ImageTable& images) {
  return images.GetImgInfoByIdx(images.Tables()->imgidx_cp_sys);
}

}  // namespace

int64_t FlashOperation::DldBurnCpFlhSpecIMGS(Args& args) {
  if (CheckOptStorCpFlashSup(args) == 0) return 0;
  if (Occurrences(args.cp_flash_spec_images, kCpSystem) != 1) return 0;
  Log().logDebug("DldBurnCpFlhSpecIMGS cp_system");
  return DldBurnImage(args, CpSystemEntry(shared_.images), CPBIDENTIFIER, BurnTrigger::CpFlash, args.cp_sysskip, kCpSysTexts);
}

int64_t FlashOperation::DldBurnApFlhSpecIMGS(Args& args) {
  if (Occurrences(args.ap_flash_spec_images, kCpSystem) != 1) {
    Log().logDebug("DldBurnApFlhSpecIMGS AP FLASH spec cp_system not exist ");
    return 0;
  }
  Log().logDebug("DldBurnApFlhSpecIMGS cp_system");
  return DldBurnImage(args, CpSystemEntry(shared_.images), CPBIDENTIFIER, BurnTrigger::Plain, args.cp_sysskip, kCpSysTexts);
}

int64_t FlashOperation::DownloadBurnSubOST(Args& args) {
  if (CheckOptStorCpFlashSup(args) == 0) return 0;
  Log().logDebug("DownloadBurnSubOST CheckOptStorCpFlashSup True");
  return DldBurnImage(args, CpSystemEntry(shared_.images), CPBIDENTIFIER, BurnTrigger::CpFlash, args.cp_sysskip, kSysTexts);
}

int64_t FlashOperation::DldBurnFlashSpecIMGS(Args& args) {
  const TextList& ap = args.ap_flash_spec_images;
  const TextList& cp = args.cp_flash_spec_images;
  const auto refuse = [&](const std::string& why) {
    Log().logError(Format("DldFlashSpecIMGS failed(0x%x), ", tarvel::ParameterError) + why);
    return tarvel::ParameterError;
  };
  if (const std::string* twice = FirstNameInBothFlashLists(args)) {
    return refuse("AP/CP FLASH spec " + *twice + " twice");
  }
  if (args.cp_sysskip == 0) {
    const int64_t in_ap = Occurrences(ap, kCpSystem);
    const int64_t in_cp = Occurrences(cp, kCpSystem);
    if (in_ap == 0 && in_cp == 0) return refuse("AP/CP FLASH spec cp_system not exist ");
    // Either list burns the image only when it names it once, and the CP list only where
    // there is a CP flash: anything else would end in success with the image never burnt.
    if (in_ap > 1 || in_cp > 1) return refuse("cp_system named more than once in the AP/CP flash lists");
    if (in_cp == 1 && CheckOptStorCpFlashSup(args) == 0) {
      return refuse("cp_flash not sup, but cp_flash_spec_images inc cp_system");
    }
  }
  if (!cp.empty()) {
    if (const int64_t ret = DldBurnCpFlhSpecIMGS(args); ret != 0) return ret;
  }
  if (!ap.empty()) {
    if (const int64_t ret = DldBurnApFlhSpecIMGS(args); ret != 0) return ret;
  }
  return 0;
}

}  // namespace flash::frontend
