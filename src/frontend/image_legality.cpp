// Into which flash an image type may be burnt: the CP system image as the flash-specific lists
// say, a flexible image as its entry's storage type says, any other image the AP flash only.
#include <algorithm>

#include "common/format.h"
#include "frontend/flash_operation.h"
#include "frontend/param_copies.h"
#include "image/image_ids.h"
#include "image/image_info.h"

namespace flash::frontend {
namespace {

constexpr const char* kCpSystem = "cp_system";

bool ListedOnce(const TextList& list, const std::string& name) {
  return std::count(list.begin(), list.end(), name) == 1;
}

}  // namespace

int FlashOperation::IsLegalAPImage(const Args& args) {
  auto& log = Log();
  const std::string& imgtype = args.imgtype;
  if (imgtype.empty()) return 0;
  if (imgtype == kCpSystem && !ListedOnce(args.ap_flash_spec_images, kCpSystem)) {
    log.logDebug(Format("IsLegalAPImage False-> %s", imgtype.c_str()));
    return 0;
  }
  if (!IsFlexImageType(imgtype)) return 1;
  // A flexible type without an entry names no image that could be burnt anywhere.
  const auto entry = shared_.images.GetGLImgInfoByType(imgtype);
  if (!entry) return 0;
  if (entry->IsOptStorTypeForAP() != 1) {
    log.logError(Format("IsLegalAPImage False-> imgtype %s,", imgtype.c_str()));
    log.logError(Format("GetOptStorTypeStr ->%s", entry->GetOptStorTypeStr().c_str()));
    return 0;
  }
  return 1;
}

int FlashOperation::IsLegalCPImage(const Args& args) {
  if (CheckOptStorCpFlashSup(args) == 0) return 0;
  const std::string& imgtype = args.imgtype;
  if (imgtype.empty()) return 0;
  bool legal = imgtype == kCpSystem && ListedOnce(args.cp_flash_spec_images, kCpSystem);
  if (!legal && IsFlexImageType(imgtype)) {
    const auto entry = shared_.images.GetGLImgInfoByType(imgtype);
    legal = entry && entry->IsOptStorTypeForCP() != 0;
  }
  if (!legal) return 0;
  Log().logDebug(Format("IsLegalCPImage True-> %s", imgtype.c_str()));
  return 1;
}

}  // namespace flash::frontend
