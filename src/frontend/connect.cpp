// The connection road of the device commands: from a fresh port object through the board
// reset, the boot selection and the agent step to a synchronised agent at the agent rate.
#include "agentcmd/agent_trace.h"
#include "common/format.h"
#include "download/download_trace.h"
#include "frontend/command_port.h"
#include "frontend/flash_operation.h"
#include "frontend/line_control.h"
#include "frontend/module_values.h"
#include "serial/serial_port.h"
#include "common/tarvel.h"

namespace flash::frontend {

bool FlashOperation::NewLinePort(Args& args) {
  const std::shared_ptr<SerialPort> previous = args.ser;
  args.ser = MakeLinePort(args, args.baud);
  const size_t lines = args.lineconfig ? args.lineconfig->tLineList.size() : 0;
  // A negative id would address another line's entry.
  if (args.LineId < 0 || static_cast<size_t>(args.LineId) >= lines) return false;
  args.port = args.lineconfig->tLineList[static_cast<size_t>(args.LineId)].port;
  args.ser->set_port(args.port);
  tLineControl.ReCfgPortByCli(args);
  // Before anything touches the board (a reset program, the pins, an AT reset): a board whose
  // port another host or line holds is left alone.
  try {
    args.ser->ClaimDevice();
  } catch (const SerialError& error) {
    Log().logError(Format("NewLinePort %s refused: %s", args.ser->port().c_str(), error.what()));
    return false;
  }
  // The claim a method's open record port lent it: that port holds the device, so the new one
  // could never open it.
  if (previous && previous->is_open() && args.ser->claim() && args.ser->claim() == previous->claim()) {
    Log().logError(Format("NewLinePort %s refused: the record's port is still open on the device; close it first",
                          args.ser->port().c_str()));
    return false;
  }
  return true;
}

void FlashOperation::SetTraceInfo(const Args& args) {
  agentcmd::SetTraceInfo(args);
  download::SetTraceInfo(args);
}

void FlashOperation::LoseAgentLink(Args& args) {
  SetAgDownloadStatus(AgNotDownloadStatus);
  tLineControl.SetBoardStatus(BoardStatusNotReset);
  tLineControl.CloseSer(args);
}

int FlashOperation::TryConnect(Args& args) {
  auto& log = Log();
  if (!NewLinePort(args)) {
    log.logError(Format("TryConnect failed(0x%x)", tarvel::ComOpenFailErr));
    return tarvel::ComOpenFailErr;
  }
  int ret = FlashOpResetBoard(args, args.ser, 0);
  if (ret != 0) {
    log.logError(Format("TryConnect failed(0x%x)", ret));
    return ret;
  }
  // OpenSer answers every failure of the port with a code; a user interrupt passes.
  ret = tLineControl.OpenSer(args);
  if (ret != 0) return ret;

  const int ret_bootsync_sel = BootSyncDetSelProc(args);
  if (ret_bootsync_sel > 1) {
    log.logError("BootSyncDetSelProc failed");
    log.logError(Format("TryConnect failed(0x%x)", ret_bootsync_sel));
    return ret_bootsync_sel;
  }
  SetTraceInfo(args);
  if (ret_bootsync_sel == 0) {
    ret = TryAgDldOrSync(args, 0);
    if (ret != 0) return ret;
  }

  ret = ReopenAtAgentBaud(args);
  if (ret != 0) {
    log.logError(Format("TryConnect failed(0x%x)", ret));
    LoseAgentLink(args);
    return ret;
  }
  ret = tLPCMgr.LPCSyncProcess(args);
  if (ret != 0) {
    log.logError(Format("LPCSyncProcess failed(0x%x)", ret));
    if (GetAgDownloadStatus() == AgDownloadStatus) {
      log.logWarn("Agentboot connection break");
      ret = tarvel::AgentBootSyncErr;
    }
    log.logError(Format("LPCSyncProcess failed(0x%x)", ret));
    LoseAgentLink(args);
    return ret;
  }
  if (GetAgDownloadStatus() != AgDownloadStatus) SetAgDownloadStatus(AgDownloadStatus);
  return 0;
}

}  // namespace flash::frontend
