#pragma once
// The download manager of one production line: the download record of every image type that
// the host polls, the re-sync detection, and the download protocol's sequences over the
// line's serial port (preamble sync, command exchange, block transfer, agent download to the
// ROM bootloader, image download to the running agent).
//
// Threads: every operation runs on the line's thread, except that the host's polls
// (GetDLDStat, GetDLDProcSize, DLDStatSnapshot) and a parameter reload (DLDStatReset) come
// from other threads. The records are therefore behind a short internal lock, never held
// across I/O, and polls get copies.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/line_parent.h"
#include "download/dld_stat.h"
#include "siblings/pelisk.h"

namespace flash {

class SerialPort;

class DLDManage {
 public:
  explicit DLDManage(const LineParent& parent);
  DLDManage(const DLDManage&) = delete;
  DLDManage& operator=(const DLDManage&) = delete;

  const std::string& ModName() const { return ModName_; }

  // Parameters and switches.
  void SetDLDRemapStat(int stat);
  int GetDLDRemapStat();
  void UpdateBootVagEstPara();
  int GetBootVagEstPara() const { return BootVagEst; }

  // Download records, keyed by the image's type.
  void DLDStatReset();
  void DLDStatInit(const ImageRef& imginfo);
  std::optional<DLDStat> GetDLDStat(const ImageInfo& imginfo) const;
  // Every record in the order the types were first stored.
  std::vector<std::pair<std::string, DLDStat>> DLDStatSnapshot() const;
  void SetDLDState(const ImageInfo& imginfo, int stat);
  void SetDLDStart(const ImageInfo& imginfo);
  void SetDLDSuccess(const ImageInfo& imginfo);
  void SetDLDFail(const ImageInfo& imginfo, int err);
  void SetDLDIdle(const ImageInfo& imginfo);
  void SetDLDSkip(const ImageInfo& imginfo);
  void SetDLDProcSize(const ImageInfo& imginfo, int64_t processize);
  // Processed bytes of every record but the agent's.
  int64_t GetDLDProcSize() const;
  // Progress line of an image download; `RemainLen` is the count of bytes not yet sent.
  void ShowDldImgPer(const ImageInfo& imginfo, int64_t RemainLen);

  // Re-sync detection.
  void SetDLDSynDetStepStart();
  void SetDLDSynDetStepEnd();
  void SetDLDSynDeting(const ImageInfo& imginfo);
  void SetDLDSynDetSuc(const ImageInfo& imginfo);
  void SetDLDSynDetFail(const ImageInfo& imginfo, int err);
  SyncDetInfo ReSyncInfo() const;

  // Manager fields, written only on the line's thread.
  int BootVagEst = 0;
  int64_t max_preamble_cnt = 16;
  int DldRemapFlag = 0;
  int64_t DldRemapAddr = 0;
  int DldRemapStat = 0;
  uint64_t rom_version_int = 0;  // expected ROM version; 0 means no check

 private:
  using Record = std::pair<std::string, DLDStat>;
  // With mutex_ held: the record of `imgtype`, or nullptr.
  DLDStat* FindLocked(const std::string& imgtype);
  const DLDStat* FindLocked(const std::string& imgtype) const;
  bool HasRecord(const ImageInfo& imginfo) const;
  // Applies `change` to the record of the image's type; logs `operation`'s mismatch line and
  // changes nothing when there is none. Returns whether the record existed.
  template <typename Change>
  bool ChangeRecord(const ImageInfo& imginfo, const char* operation, Change change);
  void SetStateAndError(const ImageInfo& imginfo, const char* operation, int state, int err);
  // Records one re-sync outcome for the watched image.
  void SetSynDetOutcome(const ImageInfo& imginfo, const char* operation, int state, int err);

  const LineParent& tLineParent;
  const std::string ModName_;
  pelisk::Logger& log_;

  mutable std::mutex mutex_;           // guards DLDStatDict_ only
  std::vector<Record> DLDStatDict_;    // in first-stored order
  SyncDetInfo tReSyncInfo;             // line thread only
};

}  // namespace flash
