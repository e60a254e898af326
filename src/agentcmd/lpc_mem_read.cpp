// Memory read: one command per 240 bytes, the answers appended to the read-back file in
// address order. Fast links may hand a flash range to the 64 KB block read, and a test
// address is read with one command into a file of its own.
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
namespace {

constexpr int64_t StepLen = 240;
constexpr int64_t kMinBlockReadBaud = 921600;
constexpr int64_t kProgressEvery = 1024;

std::string AddrLen(const char* text, int64_t addr, int64_t len) {
  return Format(text, HexDigits(addr).c_str(), HexDigits(len).c_str());
}

}  // namespace

int LPCManage::LPCMemRd(const Args& args) {
  auto& log = Log();
  if (args.flhstep64k && *args.flhstep64k == 1) {
    if (args.agbaud >= kMinBlockReadBaud) return LPCFlhBlk64KRd(args);
    log.logWarn(Format("FlhBlk64KRead not allowed as agbuad(%lld) too slow, pass to normal read ",
                       static_cast<long long>(args.agbaud)));
  }
  log.log(AddrLen("Read start, mem addr:0x%s, mem len:0x%s ", args.memaddr, args.memlen));
  const auto refuse = [&] {
    log.logError(AddrLen("Read error, invalid mem addr:0x%s, mem len:0x%s.", args.memaddr, args.memlen));
    return tarvel::CmdParaError;
  };
  if (args.memlen < 0) return refuse();
  // Decided before any file is made: a test read writes only its own file.
  if (RwMemAddrTestMagicCheck(uint64_t(args.memaddr), uint64_t(args.memlen)) == 0) return LPCMemRdFlashTest(args);
  // The whole range before the first read: step by step, a range that runs into a hole far on
  // would hold the line for as long as the reads up to the hole take. And before the file is
  // made: a refused read leaves the host's earlier dump as it was.
  if (args.memlen > 0 && RwMemAddrCheck(uint64_t(args.memaddr), uint64_t(args.memlen)) != 0) return refuse();

  ReadBackFile file;
  if (!file.Open(MemReadFileName(int(args.LineId), args.memrbf, args.memaddr, args.memlen), log)) {
    return tarvel::FileNotExistErr;
  }
  SerialPort& ser = PortOf(args);
  const bool raw_trace = Trace().On(TraceSwitch::CfgRawData);
  int64_t MemAddr = args.memaddr;
  int64_t Cnt = 0;
  for (int64_t Idx = 0; Idx < args.memlen; Idx += StepLen, MemAddr += StepLen, ++Cnt) {
    const int64_t CurLen = Idx + StepLen < args.memlen ? StepLen : args.memlen - Idx;
    CommandStep step(*this, ser);
    LPCMemRdCell cell;
    cell.Assign(MemAddr, CurLen);
    if (const int Ret = step.Run(LpcMemRead, cell.to_bytes()); Ret != 0) return Ret;

    const Bytes& data = step.Data();
    // An answer of another length would shift every later byte away from its address.
    if (int64_t(data.size()) != CurLen) {
      log.logError(Format("Read error, mem addr:0x%s, mem len:0x%s, rsp data len:0x%s.", HexDigits(MemAddr).c_str(),
                          HexDigits(CurLen).c_str(), HexDigits(int64_t(data.size())).c_str()));
      return tarvel::RspDataLenErr;
    }
    if (raw_trace) log.log(Format("Rsp.Data Type %s:", BytesLiteral(data).c_str()));
    file.Append(data);
    if (raw_trace) {
      log.log(AddrLen("read success, mem addr:0x%s, mem len:0x%s ", MemAddr, int64_t(data.size())));
    } else if (Cnt % kProgressEvery == 0 || Idx + CurLen >= args.memlen) {
      log.log(AddrLen("read success, mem addr:0x%s, Cnt:0x%s ", MemAddr, Cnt));
    }
    DumpData(ModName, uint64_t(MemAddr), data);
  }
  file.Close();
  return 0;
}

int LPCManage::LPCMemRdFlashTest(const Args& args) {
  auto& log = Log();
  const int64_t MemAddr = args.memaddr;
  const int64_t MemLen = args.memlen;
  log.log(AddrLen("Read start, mem addr:0x%s, mem len:0x%s ", MemAddr, MemLen));
  ReadBackFile file;
  if (!file.Open(TestAddrReadFileName(int(args.LineId), args.memrbf, MemAddr, MemLen), log)) {
    return tarvel::FileNotExistErr;
  }

  CommandStep step(*this, PortOf(args));
  LPCMemRdCell cell;
  cell.Assign(MemAddr, MemLen);
  const int Ret = step.Run(LpcMemRead, cell.to_bytes());
  if (Ret != 0) return Ret;
  // A test address answers what the agent's test hook gives, in one answer of any length.
  const Bytes& data = step.Data();
  if (Trace().On(TraceSwitch::CfgRawData)) log.log(Format("Rsp.Data Type %s:", BytesLiteral(data).c_str()));
  file.Append(data);
  log.log(AddrLen("read success, mem addr:0x%s, mem len:0x%s ", MemAddr, int64_t(data.size())));
  DumpData(ModName, uint64_t(MemAddr), data);
  file.Close();
  return 0;
}

}  // namespace flash::agentcmd
