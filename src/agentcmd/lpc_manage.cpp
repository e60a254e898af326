/*
 * Runs the agent command exchange. MsgProcess sends a command, reads and checks its answer and
 * retries. CommandStep gives each operation a fresh command, answer and bookkeeping on a flushed
 * port, and its Run passes a payload through. The sync state is an atomic read through
 * GetSyncStat, and the command sequence is advanced once per exchange, whatever its result.
 */
#include "agentcmd/lpc_manage.h"

#include "agentcmd/command_step.h"
#include "agentcmd/lpc_constants.h"
#include "common/format.h"
#include "common/timing.h"
#include "common/tarvel.h"

namespace flash::agentcmd {

LPCManage::LPCManage(const LineParent& parent) : tLineParent(parent), ModName(parent.ModName()) {}

void LPCManage::SetLPCPara(const Args& args) { max_preamble_cnt = args.max_preamble_cnt; }

void LPCManage::ResetSyncStat() {
  SyncStat_ = 0;
  Log().log("ResetSyncStat");
}

void LPCManage::SetSyncStat(int SyncStat) {
  // exchange returns the old value, so a change of state is logged once and setting the same state
  // again logs nothing.
  if (SyncStat_.exchange(SyncStat) != SyncStat) Log().log(Format("LPCSetSyncStat(%d)", SyncStat));
}

int LPCManage::GetDetectMode() const {
  const int detect = tLineParent.GetDetectPara();
  return detect == 1 || detect == 2 ? 1 : 0;
}

// At most five sends: each failed receive or check raises ErrCount, and the sixth pass ends with
// MsgMaxCntErr. Tries where no head byte arrived are counted across the whole exchange, and the
// third such try ends it with the receive code.
int LPCManage::MsgProcess(SerialPort& Ser, LPCCmd& Cmd, LPCRsp& Rsp, LPCInfo& Info) {
  constexpr int MaxErrCount = 4;
  constexpr int MaxSilentAnswers = 3;
  int Ret = 0;
  int ErrCount = 0;
  int RspNoCount = 0;
  auto& log = Log();
  const bool trace_cmd = Trace().On(TraceSwitch::Cmd);
  if (trace_cmd) {
    log.log("MsgProcess Start      \t\t\t******");
    Cmd.DumpFix();
    log.log("MsgProcess Sending  \t\t\t******");
  }
  for (;;) {
    Ret = 0;
    if (ErrCount > MaxErrCount) {
      Ret = tarvel::MsgMaxCntErr;
      log.logError(Format("MsgProcess: RecvRsp Ret=0x%x, exceed MaxErrCount=%d ", Ret, MaxErrCount));
      break;
    }
    Rsp.Reset();
    // Bytes left over from an earlier try would otherwise be read as this answer's head.
    Ser.flushInput();
    // The try number for the fault injection, which spoils tries 0 to 2 while it is on.
    Cmd.ErrCount = ErrCount;
    Cmd.UpdateSequece(Info);
    Cmd.Send(Ser);

    Ret = Rsp.RecvRsp(Ser, Cmd);
    if (Ret != 0) {
      ++ErrCount;
      GetTiming().Sleep(1.0);
      log.logError(Format("MsgProcess: RecvRsp Ret=0x%x", Ret));
      if (Rsp.readfixlen == 0 && ++RspNoCount >= MaxSilentAnswers) {
        log.logError(Format("MsgProcess: RecvRsp RspNoCount %d, return", RspNoCount));
        GetTiming().Sleep(1.2);
        break;
      }
      continue;
    }

    Ret = Rsp.CheckRsp(Cmd);
    if (Ret != 0) {
      ++ErrCount;
      if (Ret == NACK && !tarvel::IsRetryableNack(Rsp.NackErrorCode)) {
        log.logError(Format("MsgProcess: CheckRsp Ret=0x%x, Errorcdoe = 0x%x", Ret, Rsp.NackErrorCode));
        break;
      }
      log.logError(Format("MsgProcess: CheckRsp Ret=0x%x", Ret));
      GetTiming().Sleep(0.1);
      if (Cmd.Command == LpcFlhBlkRead) GetTiming().Sleep(1.0);
      continue;
    }

    // CheckRsp has already required four data bytes for a burn-status answer.
    if (Rsp.Command == LpcGetBurnStatus) Info.DldStatus = ReadLe32(*Rsp.Data, 0);
    break;
  }
  // Wraps to one byte, so 255 becomes 0.
  Info.CurCmdSequence = (Info.CurCmdSequence + 1) & 0xFF;
  if (trace_cmd) log.log("MsgProcess End      \t\t\t******");
  return Ret;
}

CommandStep::CommandStep(LPCManage& manager, SerialPort& ser)
    : Cmd(manager.ModName), Rsp(manager.ModName), Info(manager.ModName), manager_(manager), ser_(ser) {
  Cmd.Reset();
  Rsp.Reset();
  Info.Reset();
  ser_.flush();
}

// Without a payload, the command keeps the length and data left by the constructor's Reset.
int CommandStep::Run(uint8_t command, std::optional<Bytes> payload) {
  Cmd.Command = command;
  if (payload) {
    Cmd.Lenth = payload->size();
    Cmd.Data = std::move(payload);
  }
  const int Ret = manager_.MsgProcess(ser_, Cmd, Rsp, Info);
  if (Ret != 0) DumpAll(manager_.ModName, Cmd, Rsp, Info);
  return Ret;
}

const Bytes& CommandStep::Data() const {
  // This object is never destroyed, so the empty result stays valid for any caller.
  static const auto& kNone = *new Bytes();
  return Rsp.Data ? *Rsp.Data : kNone;
}

}  // namespace flash::agentcmd
