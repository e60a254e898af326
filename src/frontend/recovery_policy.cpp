// Board reset of a line command, kept in step with the line's agent status, and the per-call
// flags that decide agent recovery and skipping the connection.
#include "frontend/flash_operation.h"
#include "frontend/module_values.h"

namespace flash::frontend {

int FlashOperation::FlashOpResetBoard(Args& args, const SerialPortRef& ser, int way) {
  const int old_status = tLineControl.BoardStatusVar;
  const int ret = tLineControl.ResetBoard(args, *ser, way);
  const int new_status = tLineControl.BoardStatusVar;
  const bool moved_to_reset = old_status == BoardStatusNotReset && new_status == BoardStatusReset;
  // Reset at every command (by the pins) resets a board that is marked reset already; that
  // reset stops the agent too, so the next step must not count on it.
  const bool reset_again = ret == 0 && old_status == BoardStatusReset && args.reset == 1 && args.externreset.empty();
  if (way == 1 || moved_to_reset || reset_again) UpdateStatAfterReset();
  return ret;
}

int FlashOperation::GetLPCTryRecover(const Args& args) {
  auto& log = Log();
  if (args.mului_norecovery == 1) {
    log.log("LPCTryRecover not allow for multi download");
    return 0;
  }
  if (!args.cli_flag) {
    log.log("LPCTryRecover enable");
    return 1;
  }
  if (*args.cli_flag != 1) {
    log.log("LPCTryRecover enable, cli_flag not set");
    return 1;
  }
  if (args.lpc_recover_en == 1) {
    log.log("LPCTryRecover configured");
    return 1;
  }
  log.log("LPCTryRecover not allow");
  return 0;
}

int FlashOperation::GetCliFlag(const Args& args) { return args.cli_flag == 1 ? 1 : 0; }

int FlashOperation::GetCliSkipConnect(const Args& args) { return args.skipconnect.value_or(0) != 0 ? 1 : 0; }

}  // namespace flash::frontend
