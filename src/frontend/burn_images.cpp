// The line command "burn": from a fresh port object through the board reset, the boot
// selection and the agent to every image of the image table burnt, and the road that it shares
// with the other burn commands.
#include "common/exception_text.h"
#include "common/format.h"
#include "frontend/command_port.h"
#include "frontend/flash_operation.h"
#include "frontend/module_values.h"
#include "image/image_ids.h"
#include "serial/serial_port.h"
#include "common/tarvel.h"

namespace flash::frontend {

void FlashOperation::LineOpSnap(const std::string& /*op*/) {}

int FlashOperation::PrepareBurnPort(Args& args) {
  if (!NewLinePort(args)) {
    Log().logError(Format("Burn Failed(0x%x)", tarvel::ComOpenFailErr));
    return tarvel::ComOpenFailErr;
  }
  return 0;
}

int FlashOperation::BurnBootSelection(Args& args) {
  const int ret_bootsync_sel = BootSyncDetSelProc(args);
  if (ret_bootsync_sel > 1) {
    Log().logError("BootSyncDetSelProc Failed");
    Log().logError(Format("Burn Failed(0x%x)", ret_bootsync_sel));
    return ret_bootsync_sel;
  }
  SetTraceInfo(args);
  return ret_bootsync_sel;
}

int FlashOperation::BurnBringUpAgent(Args& args) {
  int ret = FlashOpResetBoard(args, args.ser, 0);
  if (ret != 0) {
    Log().logError(Format("Burn Failed(0x%x)", ret));
    return ret;
  }
  // OpenSer answers every failure of the port with a code; a user interrupt passes.
  ret = tLineControl.OpenSer(args);
  if (ret != 0) return ret;
  const int ret_bootsync_sel = BurnBootSelection(args);
  if (ret_bootsync_sel > 1) return ret_bootsync_sel;
  if (ret_bootsync_sel == 0) {
    ret = TryAgDldOrSync(args, 0);
    if (ret != 0) return ret;
  }
  return TryAgDldOrSync(args, 1);
}

int64_t FlashOperation::DownloadBurn(Args& args) {
  const auto& images = shared_.images;
  int64_t ret = DldBurnImage(args, images.GetImgInfoByIdx(imgidx_bl), OBMIDENTIFIER, BurnTrigger::Plain, args.blskip,
                             {"TryDownload bl failed(0x%x)", "TryDownload bl failed(0x%x)"});
  if (ret != 0) return ret;
  ret = DldBurnImage(args, images.GetImgInfoByIdx(imgidx_sys), DKBIDENTIFIER, BurnTrigger::Plain, args.sysskip,
                     {"TryDownload sys failed(0x%x)", "TryDownload sys failed(0x%x)"});
  if (ret != 0) return ret;
  return DldBurnFlashSpecIMGS(args);
}

int64_t FlashOperation::Burn(Args& args) {
  auto& log = Log();
  // Whatever port object the steps leave in the record is closed on every way out.
  CommandPortScope port(tLineControl, args);
  if (const int ret = PrepareBurnPort(args); ret != 0) return ret;
  LineOpSnap("burn");
  if (const int ret = BurnBringUpAgent(args); ret != 0) return ret;

  int64_t ret = 0;
  try {
    ret = DownloadBurn(args);
  } catch (...) {
    log.logCritical("\n DownloadBurn excpet");
    log.logDebug(ExceptionInFlight());
    port.Close();
    log.logError(Format("Burn Failed(0x%x)", tarvel::LineExceptError));
    return tarvel::LineExceptError;
  }
  if (ret != 0) {
    log.logError(Format("Burn Failed(0x%llx)", static_cast<unsigned long long>(ret)));
    port.Close();
    return ret;
  }
  // Called for its debug line: a burn's log ends with the agent status it leaves.
  GetAgDownloadStatus();
  port.Close();
  log.log("Burn OK!");
  return 0;
}

}  // namespace flash::frontend
