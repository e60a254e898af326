#pragma once
// The agent command manager of one production line: agent sync, and every device operation
// that runs through the downloaded agent (erase, memory and flash-block reads, memory write,
// e-fuses, burn trigger and status, system reset). One manager per line, used only by the
// thread that runs the line's current command, so it takes no lock.
#include <atomic>
#include <cstdint>
#include <string>

#include "common/args.h"
#include "common/line_parent.h"
#include "serial/serial_port.h"
#include "common/pelisk.h"

namespace flash::agentcmd {

class LPCCmd;
class LPCRsp;
class LPCInfo;
class LPCMemEraseCell;
class LPCOptPara;

class LPCManage {
 public:
  // The parent must outlive the manager; its log module name is read once, here.
  explicit LPCManage(const LineParent& parent);

  const LineParent& tLineParent;
  const std::string ModName;
  std::atomic<int64_t> max_preamble_cnt = 16;  // the host may set it while a line runs

  // State of the agent link.
  void SetLPCPara(const Args& args);
  void ResetSyncStat();
  void SetSyncStat(int SyncStat);
  int GetSyncStat() const { return SyncStat_.load(); }
  // 1 when the line's detection mode is 1 or 2.
  int GetDetectMode() const;

  // One command exchange with retries: 0, MsgMaxCntErr, the receive code after three silent
  // answers, or NACK (1) for a refusal the agent does not want repeated.
  int MsgProcess(SerialPort& Ser, LPCCmd& Cmd, LPCRsp& Rsp, LPCInfo& Info);

  // Agent sync: 0, PreambleNoRspErr, or DownloadBreakError (interrupt or exception). Never throws.
  int LPCSyncProcess(const Args& args);
  int LPCSyncProcessHandler(SerialPort& ser);

  int LPCFlashErase(const Args& args);
  int LPCFlashEraseStep(const Args& args, const LPCMemEraseCell& StepEraseCell);

  int LPCMemRd(const Args& args);
  int LPCMemRdFlashTest(const Args& args);
  int LPCFlhBlk64KRd(const Args& args);
  int LPCMemWr(const Args& args);

  int LPCEFuseRead(const Args& args);
  int LPCEFuseBurn(const Args& args);
  int LPCEFuseDumpFile(const Args& args);

  int LPCBurnOneTrig(const Args& args);
  int LPCBurnOneExtTrig(const Args& args, const LPCOptPara& tLPCOptPara);
  // The agent's burn status is an unsigned 32-bit value, passed on as it is.
  int64_t LPCGetBurnStat(const Args& args);
  int LPCSysReset(const Args& args);

 
  // The line's logger; every line of the manager and of its frames goes there.
  pelisk::Logger& Log() const { return pelisk::LogMgr().ModLog(ModName); }

 private:
  std::atomic<int> SyncStat_{0};
};

}  // namespace flash::agentcmd
