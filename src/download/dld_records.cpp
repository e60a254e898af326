// The download manager's per-image records and the re-sync detection hooks.
#include <algorithm>
#include <filesystem>

#include "common/format.h"
#include "common/interrupt.h"
#include "download/dld_manage.h"
#include "common/args.h"
#include "image/image_info.h"

namespace flash::download {

namespace {
// Records of this type are left out of GetDLDProcSize's sum.
constexpr const char* kAgentImageType = "agentboot";
}

// A fresh record copies the image reference, takes bodysize from the head's body record and size
// from the image. Every other field keeps DLDStat's defaults.
DLDStat DLDStat::Make(const ImageRef& imginfo) {
  DLDStat stat;
  stat.imginfo = imginfo;
  stat.bodysize = imginfo->imghd()->imgbody.imagesize;
  stat.size = imginfo->size();
  return stat;
}

void DLDManage::SetDLDPara(const Args& args) {
  SetDLDPara(args.max_preamble_cnt, args.rom_version_int, args.remap_dld_addr);
}

void DLDManage::SetDLDPara(std::optional<int64_t> max_preamble, std::optional<uint64_t> rom_version,
                           std::optional<int64_t> remap_dld_addr) {
  // max_preamble_cnt and rom_version_int keep their values when the field is absent.
  if (max_preamble) max_preamble_cnt = *max_preamble;
  if (rom_version) {
    rom_version_int = *rom_version;
    log_.logDebug(Format("SetDLDPara rom_version_int %llx ", static_cast<unsigned long long>(rom_version_int)));
  }
  // The remap switch is cleared on every call and set again only for a present, nonzero address.
  // Otherwise DldRemapAddr keeps its old value, and DldRemapStat is untouched.
  DldRemapFlag = 0;
  if (remap_dld_addr && *remap_dld_addr != 0) {
    // Kept as given; a value that does not fit 32 bits is refused when it would be sent.
    DldRemapAddr = *remap_dld_addr;
    DldRemapFlag = 1;
    log_.logDebug(Format("DldRemapAddr 0x%08llx", static_cast<long long>(DldRemapAddr)));
  }
}

DLDManage::DLDManage(const LineParent& parent)
    : tLineParent(parent), ModName_(parent.ModName()), log_(pelisk::LogMgr().ModLog(ModName_)) {}

void DLDManage::SetDLDRemapStat(int stat) {
  // With remap off the call changes nothing, so the status can only be set while remap is on.
  if (DldRemapFlag == 0) return;
  DldRemapStat = stat;
  log_.log(Format("SetDLDRemapStat 0x%08x", DldRemapStat.load()));
}

int DLDManage::GetDLDRemapStat() {
  log_.log(Format("GetDLDRemapStat 0x%08x", DldRemapStat.load()));
  return DldRemapStat;
}

void DLDManage::UpdateBootVagEstPara() {
  const int detect = tLineParent.GetDetectPara();
  // Detect values 1 and 2 turn vague boot estimation on; any other value turns it off.
  BootVagEst = detect == 1 || detect == 2 ? 1 : 0;
}

DLDStat* DLDManage::FindLocked(const std::string& imgtype) {
  // This is a linear search by type. The pointer is valid only while mutex_ is held and the vector
  // is neither cleared nor grown.
  auto it = std::find_if(DLDStatDict_.begin(), DLDStatDict_.end(),
                         [&](const Record& record) { return record.first == imgtype; });
  return it == DLDStatDict_.end() ? nullptr : &it->second;
}

void DLDManage::DLDStatReset() {
  std::lock_guard lock(mutex_);
  DLDStatDict_.clear();
}

void DLDManage::DLDStatInit(const ImageRef& imginfo) {
  // The record is built before the lock is taken, so the lock covers only the search and the
  // store.
  DLDStat fresh = DLDStat::Make(imginfo);
  const std::string imgtype = imginfo->imgtype();
  {
    std::lock_guard lock(mutex_);
    if (DLDStat* existing = FindLocked(imgtype)) {
      *existing = std::move(fresh);  // a replaced record keeps its place
    } else {
      DLDStatDict_.emplace_back(imgtype, std::move(fresh));
    }
  }
  // The first record made while detection is armed is the one it watches.
  if (tReSyncInfo.IsSyncDetMatch(SyncDetInfo::step_sync_idle, nullptr) == 1) {
    // Moving the step from idle to doing makes every later record fail the test above until
    // detection is armed again. tReSyncInfo is used without mutex_ because only the line thread
    // touches it.
    tReSyncInfo.SetSyncDetImg(imginfo);
    tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_doing);
  }
}

const DLDStat* DLDManage::FindLocked(const std::string& imgtype) const {
  // Shares the non-const search; nothing is written through the cast.
  return const_cast<DLDManage*>(this)->FindLocked(imgtype);
}

bool DLDManage::HasRecord(const ImageInfo& imginfo) const {
  const std::string imgtype = imginfo.imgtype();
  std::lock_guard lock(mutex_);
  return FindLocked(imgtype) != nullptr;
}

std::optional<DLDStat> DLDManage::GetDLDStat(const ImageInfo& imginfo) const {
  const std::string imgtype = imginfo.imgtype();
  std::lock_guard lock(mutex_);
  const DLDStat* record = FindLocked(imgtype);
  if (record == nullptr) return std::nullopt;
  // Returns a copy, so the caller reads it without the lock.
  return *record;
}

std::vector<std::pair<std::string, DLDStat>> DLDManage::DLDStatSnapshot() const {
  std::lock_guard lock(mutex_);
  // The whole vector is copied under the lock, so callers iterate it freely.
  return DLDStatDict_;
}

template <typename Change>
bool DLDManage::ChangeRecord(const ImageInfo& imginfo, const char* operation, Change change) {
  const std::string imgtype = imginfo.imgtype();
  {
    // The change runs under the lock; the mismatch line is logged only after the lock is released.
    std::lock_guard lock(mutex_);
    if (DLDStat* record = FindLocked(imgtype)) {
      change(*record);
      return true;
    }
  }
  log_.logError(Format("ImageInfo %s mismatch when %s ", imgtype.c_str(), operation));
  return false;
}

void DLDManage::SetStateAndError(const ImageInfo& imginfo, const char* operation, int state, int err) {
  ChangeRecord(imginfo, operation, [&](DLDStat& record) {
    record.dldstate = state;
    record.dlderrval = err;
  });
}

void DLDManage::SetDLDState(const ImageInfo& imginfo, int stat) {
  ChangeRecord(imginfo, "SetDLDState", [&](DLDStat& record) { record.dldstate = stat; });
}

void DLDManage::SetDLDStart(const ImageInfo& imginfo) {
  SetStateAndError(imginfo, "SetDLDStart", tarvel::gdldstart, 0);
}

void DLDManage::SetDLDSuccess(const ImageInfo& imginfo) {
  SetStateAndError(imginfo, "SetDLDSuccess", tarvel::gdldsuccess, 0);
}

void DLDManage::SetDLDIdle(const ImageInfo& imginfo) {
  SetStateAndError(imginfo, "SetDLDIdle", tarvel::gdldidle, 0);
}

void DLDManage::SetDLDSkip(const ImageInfo& imginfo) {
  SetStateAndError(imginfo, "SetDLDSkip", tarvel::gdldskip, 0);
}

void DLDManage::SetDLDFail(const ImageInfo& imginfo, int64_t err) {
  // Checked first so that a missing record is reported as a mismatch, even for the watched image.
  if (!HasRecord(imginfo)) {
    log_.logError(Format("ImageInfo %s mismatch when SetDLDFail ", imginfo.imgtype().c_str()));
    return;
  }
  // A failure of the watched image is a re-sync in progress, not a plain failure.
  if (tReSyncInfo.IsSyncDetMatch(SyncDetInfo::step_sync_doing, &imginfo) == 1) {
    // For the watched image `err` is discarded: the record becomes gdldfailsyning with error 0.
    SetDLDSynDeting(imginfo);
    return;
  }
  // Between HasRecord and here, a reset from another thread may remove the record. ChangeRecord
  // then logs the mismatch and nothing is stored.
  if (ChangeRecord(imginfo, "SetDLDFail", [&](DLDStat& record) {
        record.dldstate = tarvel::gdldfail;
        record.dlderrval = err;
      })) {
    log_.logDebug(Format("ImageInfo %s SetDLDFail", imginfo.imgtype().c_str()));
  }
}

void DLDManage::SetDLDProcSize(const ImageInfo& imginfo, int64_t processize) {
  ChangeRecord(imginfo, "SetDLDProcSize", [&](DLDStat& record) { record.processize = processize; });
}

int64_t DLDManage::GetDLDProcSize() const {
  // The sum is taken from a copy, so the per-record log lines are written without the lock.
  const auto records = DLDStatSnapshot();
  int64_t procsize = 0;
  for (const auto& [imgtype, record] : records) {
    if (imgtype == kAgentImageType) continue;
    procsize += record.processize;
    log_.log(Format("imgtype %s processize %lld ", imgtype.c_str(), static_cast<long long>(record.processize)));
  }
  return procsize;
}

void DLDManage::ShowDldImgPer(const ImageInfo& imginfo, int64_t RemainLen) {
  // The progress line must never stop a download; only a user interrupt gets through.
  try {
    const int64_t TmpTotalSize = imginfo.GetTotalSize();
    // Progress is clamped at 0 when more remains than the total. Example: total 200 and remaining
    // 50 give 150 sent, so 75%.
    const int64_t TmpProgSize = std::max<int64_t>(0, TmpTotalSize - RemainLen);
    const std::string basenm = std::filesystem::path(imginfo.bodypath()).filename().string();
    // A zero or negative total prints nothing, which also avoids a division by zero.
    if (TmpTotalSize <= 0) return;
    const auto percent = static_cast<long long>(100.0 * double(TmpProgSize) / double(TmpTotalSize));
    log_.log(Format("{%s-percent files transferred   %lld%%}", basenm.c_str(), percent));
    log_.log("");
  } catch (const UserInterrupt&) {
    // Other std::exception types are swallowed; exceptions not derived from std::exception still
    // propagate.
    throw;
  } catch (const std::exception&) {
  }
}

void DLDManage::SetDLDSynDetStepStart() {
  // Arming sets the step to idle, so the next DLDStatInit picks the watched image. Ending returns
  // the step to none and disables detection.
  tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_idle);
  tReSyncInfo.SetSyncDetEn();
}

void DLDManage::SetDLDSynDetStepEnd() {
  tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_none);
  tReSyncInfo.SetSyncDetDis();
}

void DLDManage::SetDLDSynDeting(const ImageInfo& imginfo) {
  if (ChangeRecord(imginfo, "SetDLDSynDetingl", [](DLDStat& record) {
        record.dldstate = tarvel::gdldfailsyning;
        record.dlderrval = 0;
      })) {
    log_.logDebug(Format("ImageInfo %s SetDLDSynDeting", imginfo.imgtype().c_str()));
    // The step stays doing, so a later SetDLDSynDetSuc or SetDLDSynDetFail still matches.
    tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_doing);
  }
}

void DLDManage::SetSynDetOutcome(const ImageInfo& imginfo, const char* operation, int state, int err) {
  const std::string imgtype = imginfo.imgtype();
  const char* type = imgtype.c_str();
  if (!HasRecord(imginfo)) {
    log_.logError(Format("ImageInfo %s mismatch when %s ", type, operation));
    return;
  }
  // An outcome counts only for the watched image while the step is doing. Once the step moves to
  // finish, further outcomes only log a warning.
  if (tReSyncInfo.IsSyncDetMatch(SyncDetInfo::step_sync_doing, &imginfo) != 1) {
    log_.logWarn(Format("ImageInfo %s %s sync step not match", type, operation));
    return;
  }
  if (ChangeRecord(imginfo, operation, [&](DLDStat& record) {
        record.dldstate = state;
        record.dlderrval = err;
      })) {
    tReSyncInfo.SetSyncDetStep(SyncDetInfo::step_sync_finish);
    log_.logDebug(Format("ImageInfo %s %s", type, operation));
  }
}

void DLDManage::SetDLDSynDetSuc(const ImageInfo& imginfo) {
  SetSynDetOutcome(imginfo, "SetDLDSynDetSuc", tarvel::gdldfailsynsuc, 0);
}

void DLDManage::SetDLDSynDetFail(const ImageInfo& imginfo, int err) {
  SetSynDetOutcome(imginfo, "SetDLDSynDetFail", tarvel::gdldfailsynfail, err);
}

// Returns a copy of the line thread's detection state.
SyncDetInfo DLDManage::ReSyncInfo() const { return tReSyncInfo; }

}  // namespace flash::download
