// The line command "burnag": the board reset and the agent downloaded into the chip's SRAM,
// or an agent that already runs synchronised; no image is burnt.
#include "common/format.h"
#include "frontend/command_port.h"
#include "frontend/flash_operation.h"
#include "serial/serial_port.h"

namespace flash::frontend {

int FlashOperation::BurnAg(Args& args) {
  auto& log = Log();
  // Whatever port object the steps leave in the record is closed on every way out.
  CommandPortScope port(tLineControl, args);
  int ret = PrepareBurnPort(args);
  if (ret != 0) return ret;

  // With detection on, the board restarts into its normal boot and the pin reset leaves the
  // port open for the detection.
  if (args.detect != 0) args.reset_detect_mod_stay_opened = 1;
  ret = FlashOpResetBoard(args, args.ser, 1);
  if (ret != 0) {
    log.logError(Format("Burn Failed(0x%x)", ret));
    return ret;
  }
  // An external reset program, or a detection reset that did not stay open, leaves it closed.
  if (!PortOf(args).is_open()) {
    ret = tLineControl.OpenSer(args);
    if (ret != 0) return ret;
  }

  // Where this differs from the bring-up of "burn" (BurnBringUpAgent): a downloaded agent is
  // not synced here, and an agent that already runs is synced only where recovery is allowed.
  const int ret_bootsync_sel = BurnBootSelection(args);
  if (ret_bootsync_sel > 1) return ret_bootsync_sel;
  if (ret_bootsync_sel == 0) {
    ret = TryAgDldOrSync(args, 0);
    if (ret != 0) return ret;
  } else {
    if (GetLPCTryRecover(args) == 0) {
      port.Close();
      return ret_bootsync_sel;
    }
    ret = TryAgDldOrSync(args, 1);
    if (ret != 0) return ret;
  }
  port.Close();
  log.log("Burn OK!");
  return 0;
}

}  // namespace flash::frontend
