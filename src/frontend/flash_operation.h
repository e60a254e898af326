#pragma once
// The driver of one production line (one serial port, one board): it brings the line from a
// cold board to a synchronised agent and runs the line commands on it. The line object of the
// production-line registry derives from it and supplies the log module name and the hooks into
// the registry.
//
// Threads: the line's commands run one at a time on the host's thread that issued them; the
// host's polls read ATResetRsp(), tBootDetMgr's mark and tDLDMgr's records from other threads
// at any moment, so those are replaced whole behind their own short locks or atomics.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agentcmd/lpc_manage.h"
#include "common/args.h"
#include "common/bytes.h"
#include "download/dld_manage.h"
#include "frontend/line_control.h"
#include "frontend/line_shared.h"
#include "frontend/owning_line.h"
#include "siblings/hovrel.h"
#include "common/pelisk.h"

namespace flash {
class ImageInfo;
}

namespace flash::frontend {

class FlashOperation : public OwningLine {
 public:
  // `ModName` is the line's log module name ("Thread" and the line id); the owned objects read
  // it while they are made, so it comes in before them. `shared` is what the line shares with
  // the other lines of whoever makes it.
  FlashOperation(std::string ModName, LineShared shared);
  ~FlashOperation() override = default;
  FlashOperation(const FlashOperation&) = delete;
  FlashOperation& operator=(const FlashOperation&) = delete;

  std::string ModName() const override { return ModName_; }
  pelisk::Logger& Log() const { return pelisk::LogMgr().ModLog(ModName_); }

  // Line status and the small operations the other steps rest on.
  void LogSerOpen(const Args& args, const std::string& msgstr);
  void LogSerClose(const Args& args, const std::string& msgstr);
  int UpdateRomVComFlag(Args& args, SerialPort& ser);
  // Take and release the image lock the line was given (a step holds it for a scope instead).
  void CallChildImageLock();
  void CallChildImageUnLock();
  // Records the line's download totals for the command `op`, where the line keeps any.
  void CallChildOpSnap(const std::string& op) { LineOpSnap(op); }
  void ResetDldStat();
  void SetAgDownloadStatus(int stat) override;
  std::optional<std::string> TopCfgFile() const override { return shared_.TopCfgFile(); }
  int GetAgDownloadStatus();
  // After a board reset the line no longer counts on a running agent.
  void UpdateStatAfterReset();
  // What the board answered to the line's last AT reset: no value before the first one.
  std::optional<Bytes> ATResetRsp() const;

  // Board reset and recovery policy.
  int FlashOpResetBoard(Args& args, const SerialPortRef& ser, int way);
  int GetLPCTryRecover(const Args& args);
  static int GetCliFlag(const Args& args);
  static int GetCliSkipConnect(const Args& args);

  // The agent: download to the ROM bootloader, sync, and recovery of a running agent.
  int DownloadAgent(Args& args);
  int LPCSyncDetect(Args& args);
  int TryAgDldOrSync(Args& args, int dld_sync_mux_sel);

  // AT-command reset, one per boot-detection pass.
  int BootDetATResetSel(Args& args);
  int BootATResetCfgBaudOpen(Args& args);
  void BootATResetResponseCheck(Args& args);
  int BootATResetCfgBaudClose(Args& args);

  // Boot detection: 0 download the agent, 1 the agent runs (sync only), above 1 a failure.
  int BootSyncDetSelProc(Args& args);
  int BootSyncDetLoop(Args& args, int64_t LoopCnt);

  // From a fresh port object to a synchronised agent, port left open at the agent rate.
  int TryConnect(Args& args);

  // Device commands. Each closes the port it opened on every way out.
  int EfuseRead(Args& args);
  int EfuseBurn(Args& args);
  int EfuseDump(Args& args);
  int MemRead(Args& args);
  int MemWrite(Args& args);
  int FlashErase(Args& args);
  int SysReset(Args& args);

  // Which flash an image type may be burnt into: 1 or 0.
  int IsLegalAPImage(const Args& args);
  int IsLegalCPImage(const Args& args);

  // ROM sync probe of an idle line.
  int IdleSyncDetect(Args& args);
  int DetectTrySync(Args& args);

  // Burning through the running agent. A burn can end with the agent's 32-bit burn status,
  // which is passed up unsigned, so these results are int64_t: 0 or the first failure.
  enum class BurnTrigger { Plain, CpFlash };
  // The error lines (one "%x" for the code) when the image table lacks the image.
  struct MissingEntryTexts {
    const char* burn;
    const char* skip;
  };
  // One image: head and body made ready, burn-one trigger, pre-sync, transfer, burn status;
  // with `skip` nonzero only marked skipped.
  int64_t DldBurnImage(Args& args, const std::shared_ptr<ImageInfo>& entry, uint32_t identifier,
                       BurnTrigger trigger, int64_t skip, const MissingEntryTexts& texts);
  // The CP system image into the CP flash or the AP flash, as the flash-specific lists say.
  int64_t DldBurnCpFlhSpecIMGS(Args& args);
  int64_t DldBurnApFlhSpecIMGS(Args& args);
  int64_t DownloadBurnSubOST(Args& args);
  int64_t DldBurnFlashSpecIMGS(Args& args);
  // Bootloader, system, then the flash-specific images.
  int64_t DownloadBurn(Args& args);
  // The image named by args.imgtype, into the flash its type allows.
  int64_t DownloadBurnOne(Args& args);
  // Line commands. Each closes the port it opened on every way out.
  int64_t Burn(Args& args);
  int64_t BurnOne(Args& args);
  // Only brings the agent up: 0, 1 when an agent runs but may not be recovered, or a code.
  int BurnAg(Args& args);

 protected:
  // Records the line's download totals for the host's progress polls before a burn ("burn" or
  // "burnone"); a line outside the registry has none to record.
  virtual void LineOpSnap(const std::string& op);

 private:
  const std::string ModName_;
  const LineShared shared_;
  int AgDownloadStatusVar = 0;

 public:
  // The owned objects, made in this order with the line as their parent, never replaced.
  LineControl tLineControl;
  hovrel::HovrelMgr tBootDetMgr;
  download::DLDManage tDLDMgr;
  agentcmd::LPCManage tLPCMgr;

 private:
  // Puts a fresh port object at the line's rate into the record, named after the line's entry
  // of the line table (or the port given on the command line), and claims its device for the
  // command; false, the port left unnamed, when the line id lies outside the table, and false
  // (logged) when another host or line holds the device.
  bool NewLinePort(Args& args);
  // Both protocol modules' trace switches, from this command's record.
  static void SetTraceInfo(const Args& args);
  // The line control's change to the agent rate; a port that fails to reopen is left closed.
  int ReopenAtAgentBaud(Args& args);
  // The agent link is gone: the next command resets the board and brings the agent up anew.
  void LoseAgentLink(Args& args);
  // Connects, runs `operation(port)` on the agent, and closes the port on every way out.
  template <class Operation>
  int ConnectedCommand(Args& args, Operation operation);
  // The re-sync outcome of the agent, when an agent download has named the agent entry.
  void MarkAgentSynDetFail(int err);
  void MarkAgentSynDetSuc();
  void SetATResetRsp(std::optional<Bytes> rsp);
  // Generates the agent head and loads the agent body unless done, under the image lock.
  int PrepareAgentEntry(ImageInfo& entry, Args& args);
  // Ends a re-sync detection that the agent step armed but no agent record took up, so it
  // cannot catch a later image of the line.
  void DisarmIdleSynDet();
  // The burn commands' road: a fresh port named after the line, the board reset, the port
  // opened, the boot selection, the agent brought up and synchronised.
  int PrepareBurnPort(Args& args);
  int BurnBootSelection(Args& args);
  int BurnBringUpAgent(Args& args);
  // Generates the head and loads the body of a shared entry unless done, under the image lock.
  int PrepareImageEntry(ImageInfo& entry, Args& args);
  // Burn-one trigger, pre-sync and transfer of a prepared image; every failure marks the
  // image's record with its code.
  int TriggerAndTransfer(Args& args, const std::shared_ptr<ImageInfo>& entry, uint32_t identifier,
                         BurnTrigger trigger);
  // The agent's burn status; a failure marks the image's record with its code and writes
  // `failed_text` as an error line, in the order the road asks for.
  enum class FailureOrder { MarkThenLog, LogThenMark };
  int64_t BurnStatus(Args& args, const ImageInfo& entry, const char* failed_text, FailureOrder order);

  mutable std::mutex at_reset_rsp_mutex_;
  std::optional<Bytes> ATResetRspStr;
};

}  // namespace flash::frontend
