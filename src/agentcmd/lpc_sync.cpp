// Agent sync: the sync word goes out twice per try and the agent echoes one copy.
#include <algorithm>
#include <exception>

#include "agentcmd/agent_trace.h"
#include "agentcmd/lpc_cmd.h"
#include "agentcmd/lpc_info.h"
#include "agentcmd/lpc_rsp.h"
#include "agentcmd/lpc_manage.h"
#include "serial/port_timeout.h"
#include "agentcmd/command_step.h"
#include "common/exception_text.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "common/timing.h"
#include "common/tarvel.h"

namespace flash::agentcmd {
namespace {

constexpr auto kPreamble = Le32Bytes(0x2B02D3CDu);
constexpr double kEchoTimeout = 0.5;
constexpr double kDirtyDrainWait = 0.1;
// Once the agent answered a sync, a running agent needs no long search.
constexpr int64_t kTriesWhenSynced = 4;

}  // namespace

int LPCManage::LPCSyncProcessHandler(SerialPort& ser) {
  auto& trace = Trace();
  auto& log = Log();
  const int64_t MaxErrCount = GetSyncStat() == 1 ? kTriesWhenSynced : max_preamble_cnt.load();
  int64_t ErrCount = 0;
  const bool preamble_trace = !trace.On(TraceSwitch::PreambleDisable);
  if (preamble_trace) trace.trace(ModName, "LPC Preamble Send");
  ser.flush();
  // The time-out goes back on every way out: a failed sync must not leave the port at 0.5 s.
  ScopedPortTimeout timeout(ser, kEchoTimeout);
  Bytes Msg;
  for (;;) {
    if (ErrCount >= MaxErrCount) {
      trace.trace(ModName, Format("LPC Preamble Received No Response %lld Times", static_cast<long long>(ErrCount)));
      return tarvel::PreambleNoRspErr;
    }
    WriteAll(ser, kPreamble, "LPC Preamble");
    WriteAll(ser, kPreamble, "LPC Preamble");
    if (trace.On(TraceSwitch::SendData)) {
      trace.TraceTime(ModName);
      Bytes sent(kPreamble.begin(), kPreamble.end());
      Append(sent, kPreamble);
      log.log(trace.trans(sent));
    }
    Msg = ser.read(4);
    if (Msg.size() < 4) {
      ++ErrCount;
      continue;
    }
    if (preamble_trace) trace.trace(ModName, "LPC Preamble Received Rsp");
    if (std::ranges::equal(Msg, kPreamble)) break;
    log.logError(Format("LPC Sync Preamble Received Rsp err:%s ", trace.trans(Msg).c_str()));
    if (ser.in_waiting() > 0) {
      GetTiming().Sleep(kDirtyDrainWait);
      const Bytes MsgDirty = ser.read(ser.in_waiting());
      log.logWarn(Format("LPC Sync Preamble Received unexpected %s", trace.trans(MsgDirty).c_str()));
    }
    ser.flush();
    ser.flushInput();
    ++ErrCount;
  }
  if (trace.On(TraceSwitch::RspData)) {
    trace.TraceTime(ModName);
    log.log("LPC Sync Success");
    log.log(trace.trans(Msg));
  }
  return 0;
}

int LPCManage::LPCSyncProcess(const Args& args) {
  try {
    SetLPCPara(args);
    const int ret = LPCSyncProcessHandler(PortOf(args));
    SetSyncStat(ret == 0 ? 1 : 0);
    return ret;
  } catch (const UserInterrupt&) {
    SetSyncStat(0);
    Log().logError("LPCSyncProcess no response");
  } catch (...) {
    SetSyncStat(0);
    Log().logError("LPCSyncProcess except");
    Log().logDebug(ExceptionInFlight());
  }
  return tarvel::DownloadBreakError;
}

}  // namespace flash::agentcmd
