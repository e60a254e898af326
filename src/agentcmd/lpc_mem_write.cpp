// Memory write: the bytes of a file, or the given bytes, one command per 128 bytes.
#include <algorithm>
#include <filesystem>

#include "agentcmd/address_rules.h"
#include "agentcmd/command_step.h"
#include "agentcmd/lpc_constants.h"
#include "agentcmd/lpc_manage.h"
#include "agentcmd/payload_cells.h"
#include "agentcmd/readback_files.h"
#include "common/format.h"
#include "common/whole_file.h"
#include "common/tarvel.h"

namespace flash::agentcmd {
namespace {

// The most bytes one write command carries. The last piece takes the rest, so 300 bytes go as 128,
// 128 and 44.
constexpr size_t StepLen = 128;

}  // namespace

// Each piece's address is checked just before its own command. A piece that reaches a hole stops
// the write after the earlier pieces have already been written.
int LPCManage::LPCMemWr(const Args& args) {
  auto& log = Log();
  const std::string addr = HexDigits(args.memaddr);
  log.log(Format("Write start, mem addr:0x%s, file = %s.", addr.c_str(), args.memwrf ? args.memwrf->c_str() : "None"));
  Bytes WrData;
  // An absent or empty file name takes the bytes from wrdata.
  if (!args.memwrf || args.memwrf->empty()) {
    WrData = args.wrdata;
    log.log(Format("Write start, mem addr:0x%s, data source from wrdata:", addr.c_str()));
    DumpData(ModName, uint64_t(args.memaddr), WrData);
  } else {
    std::error_code error;
    if (!std::filesystem::exists(*args.memwrf, error)) return tarvel::FileNotExistErr;
    log.log(Format("Write start, mem addr:0x%s, data source from file %s:", addr.c_str(), args.memwrf->c_str()));
    auto content = ReadWholeFile(*args.memwrf);
    if (!content) return tarvel::FileNotExistErr;
    WrData = std::move(*content);
  }
  log.log(Format("Write start, mem addr:0x%s, mem len:0x%s ", addr.c_str(), HexDigits(int64_t(WrData.size())).c_str()));

  // The port is looked up only when there is data. Empty data returns 0 without a command, and the
  // loop never runs with the null pointer.
  SerialPort* ser = WrData.empty() ? nullptr : &PortOf(args);
  int64_t MemAddr = args.memaddr;
  for (size_t Idx = 0; Idx < WrData.size(); Idx += StepLen, MemAddr += StepLen) {
    const size_t CurLen = std::min(StepLen, WrData.size() - Idx);
    CommandStep step(*this, *ser);
    const Bytes CurWrData(WrData.begin() + Idx, WrData.begin() + Idx + CurLen);
    // Test addresses lie inside the last hole but may be written.
    if (const int ret = RwMemAddrCheck(uint64_t(MemAddr), CurLen); ret != 0) {
      // A piece refused by the hole check is still written when it passes the test-address check.
      // Otherwise the hole check's code is returned.
      if (RwMemAddrTestMagicCheck(uint64_t(MemAddr), CurLen) != 0) {
        log.logError(Format("Write error, invalid mem addr:0x%s, mem len:0x%s.", HexDigits(MemAddr).c_str(),
                            HexDigits(int64_t(CurLen)).c_str()));
        return ret;
      }
    }
    LPCMemWrCell cell;
    cell.Assign(MemAddr, int64_t(CurLen));
    cell.AssignWrData(CurWrData);
    // A failing piece ends the write with the exchange's code.
    if (const int Ret = step.Run(LpcMemWrite, cell.to_bytes()); Ret != 0) return Ret;
    log.log(Format("write success, mem addr:0x%s, mem len:0x%s ", HexDigits(MemAddr).c_str(),
                   HexDigits(int64_t(CurLen)).c_str()));
    DumpData(ModName, uint64_t(MemAddr), CurWrData);
  }
  return 0;
}

}  // namespace flash::agentcmd
