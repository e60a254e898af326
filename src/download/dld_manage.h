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
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/line_parent.h"
#include "download/dld_stat.h"
#include "common/pelisk.h"

namespace flash {
class ImageInfo;
class LoadedImage;
class SerialPort;
struct Args;
}  // namespace flash

namespace flash::download {

class ProtocolCmd;
class ProtocolRsp;
class ProtocolInfo;

class DLDManage {
 public:
  explicit DLDManage(const LineParent& parent);
  DLDManage(const DLDManage&) = delete;
  DLDManage& operator=(const DLDManage&) = delete;

  const std::string& ModName() const { return ModName_; }

  // Parameters and switches.
  // Takes max_preamble_cnt, rom_version_int and remap_dld_addr (0: no remap) of the command.
  void SetDLDPara(const Args& args);
  // The same for a record that may lack a field: a missing one keeps the manager's value.
  void SetDLDPara(std::optional<int64_t> max_preamble_cnt, std::optional<uint64_t> rom_version,
                  std::optional<int64_t> remap_dld_addr);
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
  // `err` is a result code or the agent's 32-bit burn status, kept unsigned.
  void SetDLDFail(const ImageInfo& imginfo, int64_t err);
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

  // Protocol operations, on the line's thread. Each returns 0 or a result code.
  // One command exchange with retries; stores what a good answer carries in `Info`.
  int MsgProcess(SerialPort& Ser, ProtocolCmd& Cmd, ProtocolRsp& Rsp, ProtocolInfo& Info);
  // Preamble sync opening a download run: the variant's preamble, max_preamble_cnt + 1 tries.
  int DLDIdleProcess(SerialPort& ser);
  // Preamble sync with the agent before an image download: 7 tries.
  int DLDPreSync(SerialPort& ser);
  // The idle-line probe: bootloader variant, never throws.
  int DetectTrySync(SerialPort& ser);
  // Remap step: gives the ROM the remap value once per agent download.
  int DLDEstRemapProcess(SerialPort& ser);
  // One block transfer: version, select, verify, data head and packets, done.
  int DLDEstablishProcess(SerialPort& ser, ByteView Data, uint32_t ImageId);
  // After a user interrupt: disconnect, then DownloadBreakError.
  int DLDEstablishExceptProcess(SerialPort& ser, ByteView Data, uint32_t ImageId);
  // One download run (preamble, remap, transfer); every outcome becomes a code.
  int Download(SerialPort& ser, ByteView Data, uint32_t ImageId);
  // The same run without the preamble, for the agent's head when the boot is detected vaguely.
  int DownloadVagueEst(SerialPort& ser, ByteView Data, uint32_t ImageId);
  // The agent (head and body) to the ROM bootloader; `imageid` is not read.
  int TryDownload(SerialPort& ser, const ImageRef& imginfo, uint32_t imageid);
  // An image (head, dribble part, 64 KiB parts) to the running agent.
  int TryDownloadForm(SerialPort& ser, const ImageRef& imginfo, uint32_t imageid);

  // Manager fields, written on the line's thread and read by the host's polls.
  std::atomic<int> BootVagEst = 0;
  std::atomic<int64_t> max_preamble_cnt = 16;
  std::atomic<int> DldRemapFlag = 0;
  std::atomic<int64_t> DldRemapAddr = 0;
  std::atomic<int> DldRemapStat = 0;
  std::atomic<uint64_t> rom_version_int = 0;  // expected ROM version; 0 means no check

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
  // Both preamble routines; `variant` holds what differs between them.
  struct PreambleVariant;
  int PreambleSync(SerialPort& ser, const PreambleVariant& variant, uint32_t preamble, int64_t MaxErrCount);
  // The head and body bytes of the snapshot `loaded` of an image, refused (ImageSizeErr,
  // recorded) when there is none, the image is not longer than its head or its recorded size
  // disagrees with the snapshot's bytes.
  struct ImageBytes {
    std::shared_ptr<const LoadedImage> loaded;  // keeps the bytes alive while they are sent
    ByteView head;
    ByteView body;
    int64_t size;
  };
  std::optional<ImageBytes> LoadedBytes(const ImageInfo& imginfo, std::shared_ptr<const LoadedImage> loaded);
  // Where the snapshot's bytes split; the current head's length when nothing is loaded.
  static int64_t HeadLength(const ImageInfo& imginfo, const LoadedImage* loaded);
  // Records one re-sync outcome for the watched image.
  void SetSynDetOutcome(const ImageInfo& imginfo, const char* operation, int state, int err);

  const LineParent& tLineParent;
  const std::string ModName_;
  pelisk::Logger& log_;

  mutable std::mutex mutex_;           // guards DLDStatDict_ only
  std::vector<Record> DLDStatDict_;    // in first-stored order
  SyncDetInfo tReSyncInfo;             // line thread only
};

}  // namespace flash::download
