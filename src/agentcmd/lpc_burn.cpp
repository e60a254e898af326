// The burn road's agent commands (burn-one trigger, burn status) and the system reset.
#include "agentcmd/command_step.h"
#include "agentcmd/lpc_constants.h"
#include "agentcmd/lpc_manage.h"
#include "agentcmd/payload_cells.h"

namespace flash::agentcmd {

// Packs args.imgid into an LPCBurnOneCell, sends it as the LpcBurnOne payload and returns the
// exchange's code.
int LPCManage::LPCBurnOneTrig(const Args& args) {
  CommandStep step(*this, PortOf(args));
  LPCBurnOneCell cell;
  cell.Assign(args.imgid);
  Bytes payload = cell.to_bytes();
  Log().log("LPCBurnOneTrig start       \t\t\t******");
  return step.Run(LpcBurnOne, std::move(payload));
}

int LPCManage::LPCBurnOneExtTrig(const Args& args, const LPCOptPara& tLPCOptPara) {
  CommandStep step(*this, PortOf(args));
  LPCBurnOneCell cell;
  // A storage id of 0 leaves the cell's optional storage unset.
  if (tLPCOptPara.StorageId != 0) cell.SetOptStorage(tLPCOptPara.StorageId);
  cell.Assign(args.imgid);
  Bytes payload = cell.to_bytes();
  Log().log("LPCBurnOneTrig(Ext) start       \t\t\t******");
  return step.Run(LpcBurnOne, std::move(payload));
}

int64_t LPCManage::LPCGetBurnStat(const Args& args) {
  CommandStep step(*this, PortOf(args));
  // A nonzero exchange code is returned as it is; otherwise the result is the answer's DldStatus.
  if (const int Ret = step.Run(LpcGetBurnStatus); Ret != 0) return Ret;
  return int64_t(step.Info.DldStatus);
}

int LPCManage::LPCSysReset(const Args& args) {
  CommandStep step(*this, PortOf(args));
  // The reset command carries no payload.
  return step.Run(LpcSysReset);
}

}  // namespace flash::agentcmd
