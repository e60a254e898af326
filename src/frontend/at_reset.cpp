// AT-command reset before a boot-detection pass: the firmware on the board is asked, at the AT
// rate, to restart into the ROM; its answer is kept for the host; the port is reopened at the
// line's rate for the detection attempt.
#include "common/bytes_literal.h"
#include "common/exception_text.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "common/timing.h"
#include "frontend/command_port.h"
#include "frontend/flash_operation.h"
#include "frontend/line_control.h"
#include "frontend/port_failure.h"
#include "serial/serial_port.h"
#include "common/tarvel.h"

namespace flash::frontend {
namespace {

constexpr double kAnswerWait = 0.5;
constexpr double kReopenWait = 0.001;

}  // namespace

int FlashOperation::BootDetATResetSel(Args& args) {
  auto& log = Log();
  SetATResetRsp(std::nullopt);
  if (args.detect != 1 && args.detect != 2) return 0;
  if (args.atreset.empty()) {
    log.log("BootSyncDetATReset args.atreset empty, cancel atreset");
    return 0;
  }
  tLineControl.CloseSer(args);
  if (const int ret = BootATResetCfgBaudOpen(args); ret != 0) {
    // The open may have got as far as opening before the failure: close what it opened.
    ClosePortIfOpen(tLineControl, args);
    args.ser = MakeLinePort(args, args.baud);
    args.ser->set_port(args.port);
    return ret;
  }
  try {
    SerialPort& ser = PortOf(args);
    ser.flush();
    ser.flushInput();
    const Bytes command = ToBytes(args.atreset);
    log.log(BytesLiteral(command));
    ser.write(command);
    GetTiming().Sleep(kAnswerWait);
    BootATResetResponseCheck(args);
    ser.flush();
  } catch (const UserInterrupt&) {
    // The user's stop is taken once per line: it ends the command, never only the AT reset.
    log.logCritical("\n ATReset except");
    BootATResetCfgBaudClose(args);
    throw;
  } catch (...) {
    log.logCritical("\n ATReset except");
    log.logDebug(ExceptionInFlight());
  }
  // One close, whichever way the send ended.
  if (const int ret = BootATResetCfgBaudClose(args); ret != 0) return ret;
  GetTiming().Sleep(kReopenWait);
  args.ser = MakeLinePort(args, args.baud);
  args.ser->set_dtr(false);
  args.ser->set_rts(false);
  args.ser->set_port(args.port);
  const int ret = tLineControl.OpenSer(args);
  log.log("ATReset finish");
  return ret;
}

int FlashOperation::BootATResetCfgBaudOpen(Args& args) {
  auto& log = Log();
  args.ser = MakeLinePort(args, args.atbaud);
  args.ser->set_port(args.port);
  tLineControl.DtrConditionAssign(args, *args.ser, false);
  tLineControl.RtsConditionAssign(args, *args.ser, false);
  log.log(Format("ATResetOpen:baud  %lld", static_cast<long long>(args.atbaud)));
  try {
    LogSerOpen(args, Format("ATResetOpen :%s", args.ser->port().c_str()));
    args.ser->open();
    return UpdateRomVComFlag(args, *args.ser);
  } catch (...) {
    // A failure that is not the port's names no port.
    LogPortFailure(log, args.ser->port(), "\n ATResetOpen:A fatal error occurred", false);
  }
  return tarvel::ComOpenFailErr;
}

void FlashOperation::BootATResetResponseCheck(Args& args) {
  auto& log = Log();
  SetATResetRsp(Bytes{});
  log.log("AT Reset Response check");
  SerialPort& ser = PortOf(args);
  const size_t waiting = ser.in_waiting();
  if (waiting == 0) return;
  log.log(Format("AT Reset Response %zu bytes ", waiting));
  const Bytes rsp = ser.read(ser.in_waiting());
  SetATResetRsp(rsp);
  log.log(Format("AT Reset Response  str %s ", BytesLiteral(rsp).c_str()));
}

int FlashOperation::BootATResetCfgBaudClose(Args& args) {
  auto& log = Log();
  try {
    SerialPort& ser = PortOf(args);
    ser.close();
    LogSerClose(args, Format("ATResetClose :%s", ser.port().c_str()));
    return 0;
  } catch (...) {
    LogPortFailure(log, LineControl::PortName(args), "\n ATResetClose:A fatal error occurred");
  }
  return tarvel::ComOpenFailErr;
}

}  // namespace flash::frontend
