// The idle probe of a line: does its board answer the ROM bootloader after a forced reset?
// Nothing is downloaded; the line is left marked as running no agent.
#include "common/format.h"
#include "frontend/command_port.h"
#include "frontend/flash_operation.h"
#include "frontend/module_values.h"
#include "common/tarvel.h"

namespace flash::frontend {

int FlashOperation::IdleSyncDetect(Args& args) {
  auto& log = Log();
  CommandPortScope port(tLineControl, args);
  if (!NewLinePort(args)) {
    log.logError(Format("IdleSyncDetect Failed(0x%x)", tarvel::ComOpenFailErr));
    return tarvel::ComOpenFailErr;
  }
  int ret = FlashOpResetBoard(args, args.ser, 1);
  if (ret != 0) {
    log.logError(Format("IdleSyncDetect Failed(0x%x)", ret));
    tLineControl.CloseSer(args);
    return ret;
  }
  ret = tLineControl.OpenSer(args);
  if (ret != 0) return ret;
  SetTraceInfo(args);
  SetAgDownloadStatus(AgNotDownloadStatus);
  ret = DetectTrySync(args);
  if (ret != 0) {
    log.logError(Format("IdleSyncDetect failed(0x%x)", ret));
  } else {
    log.logError("IdleSyncDetect success");
  }
  tLineControl.CloseSer(args);
  return ret;
}

int FlashOperation::DetectTrySync(Args& args) {
  auto& log = Log();
  SerialPort& ser = PortOf(args);
  const std::string port = ser.port();
  log.log(Format("DetectTrySync %s start", port.c_str()));
  const int ret = tDLDMgr.DetectTrySync(ser);
  if (ret != 0) {
    log.logError(Format("DetectTrySync %s failed(0x%x)", port.c_str(), ret));
    return ret;
  }
  log.log(Format("DetectTrySync %s success", port.c_str()));
  return 0;
}

}  // namespace flash::frontend
