// Flash block read: a range of AP or CP flash, one 64 KB block per command, asked for by
// storage id and offset. Each block goes to the file as it arrives; one block in memory.
#include "agentcmd/address_rules.h"
#include "common/bytes_literal.h"
#include "agentcmd/command_step.h"
#include "agentcmd/lpc_constants.h"
#include "agentcmd/lpc_manage.h"
#include "agentcmd/payload_cells.h"
#include "agentcmd/readback_files.h"
#include "common/format.h"
#include "common/tarvel.h"

namespace flash::agentcmd {

int LPCManage::LPCFlhBlk64KRd(const Args& args) {
  constexpr int64_t StepLen = MaxRspFlhBlkRdDataLen;
  auto& log = Log();
  log.log(Format("FlhBlk64KRead start, linear mem addr:0x%s, mem len:0x%s ", HexDigits(args.memaddr).c_str(),
                 HexDigits(args.memlen).c_str()));
  if (args.memaddr < 0 || args.memlen < 0) return tarvel::ParameterError;
  const int tStorageId = GetStorIdFromLNA(uint64_t(args.memaddr), uint64_t(args.memlen));
  if (tStorageId != tarvel::StorIdApFlash && tStorageId != tarvel::StorIdCpFlash) return tarvel::ParameterError;
  int64_t MemAddr = GetOffstFromLNA(tStorageId, uint64_t(args.memaddr));
  if (MemAddr < 0) return tarvel::ParameterError;
  const int64_t MemLen = args.memlen;
  log.log(Format("FlhBlk64KRead start, %s, offst mem addr:0x%s ", GetStorStrById(tStorageId).c_str(),
                 HexDigits(MemAddr).c_str()));

  // A window may reach a memory hole. The whole range is checked before the file is made and
  // the first block read: a refused read leaves the host's earlier dump as it was.
  if (const int ret = MemLen > 0 ? RwMemAddrCheck(uint64_t(args.memaddr), uint64_t(MemLen)) : 0; ret != 0) {
    log.logError(Format("FlhBlk64KRead error, invalid mem addr:0x%s, mem len:0x%s.", HexDigits(MemAddr).c_str(),
                        HexDigits(MemLen).c_str()));
    return ret;
  }

  ReadBackFile file;
  if (!file.Open(MemReadFileName(int(args.LineId), args.memrbf, MemAddr, MemLen), log)) return tarvel::FileNotExistErr;
  SerialPort& ser = PortOf(args);
  const bool raw_trace = Trace().On(TraceSwitch::CfgRawData);
  for (int64_t Idx = 0; Idx < MemLen; Idx += StepLen, MemAddr += StepLen) {
    CommandStep step(*this, ser);
    LPCFlhBlkRdCell cell;
    cell.SetOptStorage(tStorageId);
    cell.Assign(MemAddr);
    if (const int Ret = step.Run(LpcFlhBlkRead, cell.to_bytes()); Ret != 0) return Ret;

    const Bytes& block = step.Data();
    // A block of another length (an answer with an odd status passes the checks with any
    // length) would shift every later block away from its offset in the file.
    if (int64_t(block.size()) != StepLen) {
      log.logError(Format("FlhBlk64KRead error, mem addr:0x%s, mem len:0x%s, rsp data len:0x%s.",
                          HexDigits(MemAddr).c_str(), HexDigits(StepLen).c_str(),
                          HexDigits(int64_t(block.size())).c_str()));
      return tarvel::RspDataLenErr;
    }
    if (raw_trace) log.log(Format("Rsp.Data Type %s:", BytesLiteral(block).c_str()));
    file.Append(block);
    log.log(Format("FlhBlk64KRead success, mem addr:0x%s, mem len:0x%s ", HexDigits(MemAddr).c_str(),
                   HexDigits(int64_t(block.size())).c_str()));
    DumpData(ModName, uint64_t(MemAddr), block);
  }
  file.Close();
  return 0;
}

}  // namespace flash::agentcmd
