#pragma once
// The download record of one image type on one line, and the re-sync detection that can turn
// a failure of one chosen image into the "failed, re-syncing" states.
#include <cstdint>
#include <memory>

#include "common/tarvel.h"

namespace flash {
class ImageInfo;
}

namespace flash::download {

// Image-table entries are shared by every line; the manager only reads them.
using ImageRef = std::shared_ptr<const ImageInfo>;

struct DLDStat {
  ImageRef imginfo;  // the image the record was made for
  int dldstate = tarvel::gdldidle;
  int64_t dlderrval = 0;  // code of the last recorded failure, or the agent's unsigned burn status
  int64_t processize = 0;  // bytes processed so far
  int64_t bodysize = 0;    // body size written in the image head when the record was made
  int64_t size = 0;        // loaded image size (head and body) when the record was made

  static DLDStat Make(const ImageRef& imginfo);
};

// Re-sync detection state: which image is watched, whether detection is on, and its step.
// Images are matched by identity (the same table entry), never by type or contents.
class SyncDetInfo {
 public:
  static constexpr int step_sync_none = 0;    // detection ended
  static constexpr int step_sync_idle = 1;    // armed, no image chosen yet
  static constexpr int step_sync_doing = 2;   // an image is chosen, outcome open
  static constexpr int step_sync_finish = 3;  // outcome recorded

  void SetSyncDetImg(ImageRef imginfo) { SyncDetImg = std::move(imginfo); }
  int SetSyncDetStep(int step) {
    SynDetStep = step;
    return 0;
  }
  int SetSyncDetEn() {
    SynDetEn = 1;
    return 0;
  }
  int SetSyncDetDis() {
    SynDetEn = 0;
    return 0;
  }
  // 1 when detection is enabled, in `step`, and `imginfo` (nullptr: any image) is the watched
  // one.
  int IsSyncDetMatch(int step, const ImageInfo* imginfo) const {
    if (imginfo != nullptr && imginfo != SyncDetImg.get()) return 0;
    return SynDetEn == 1 && SynDetStep == step ? 1 : 0;
  }

  ImageRef SyncDetImg;
  int SynDetEn = 0;
  int SynDetStep = step_sync_idle;
};

}  // namespace flash::download
