// Flash erase: one command per piece that never crosses a 64 KiB boundary, or one command for
// the whole range when a single (chip) erase is asked for. The agent answers a piece only when
// its erase is done, so the read time-out is raised for the operation.
#include <algorithm>

#include "agentcmd/command_step.h"
#include "agentcmd/lpc_constants.h"
#include "agentcmd/lpc_manage.h"
#include "agentcmd/payload_cells.h"
#include "agentcmd/readback_files.h"
#include "serial/port_timeout.h"
#include "common/format.h"
#include "common/tarvel.h"

namespace flash::agentcmd {
namespace {

// Erase pieces are cut so that none crosses a multiple of this size.
constexpr int64_t StepLen = 0x10000;
// Lower bound, in seconds, for a time-out the port already has.
constexpr double kMinEraseTimeout = 2.0;
// Time-out, in seconds, for a single erase, and for a piecewise erase when no erase type is given.
constexpr double kLongEraseTimeout = 40.0;

}  // namespace

// Sends one erase command for the cell's range, with an unset address or length counting as 0. A
// fresh CommandStep makes each piece start from sequence 0 on a flushed port.
int LPCManage::LPCFlashEraseStep(const Args& args, const LPCMemEraseCell& StepEraseCell) {
  const int64_t MemAddr = StepEraseCell.EraseAddr.value_or(0);
  const int64_t MemLen = StepEraseCell.EraseLen.value_or(0);
  auto& log = Log();
  log.logDebug(Format("Erase start, mem addr:0x%llx, mem len:0x%llx ", (long long)MemAddr, (long long)MemLen));
  CommandStep step(*this, PortOf(args));
  LPCMemEraseCell cell;
  cell.Assign(MemAddr, MemLen);
  const int Ret = step.Run(LpcFlashErase, cell.to_bytes());
  if (Ret != 0) {
    log.log(Format("Erase fail, mem addr:0x%llx, mem len:0x%llx ", (long long)MemAddr, (long long)MemLen));
  } else {
    log.logDebug(Format("Erase success, mem addr:0x%llx, mem len:0x%llx ", (long long)MemAddr, (long long)MemLen));
  }
  return Ret;
}

int LPCManage::LPCFlashErase(const Args& args) {
  auto& log = Log();
  if (args.memlen < 0) {
    log.logError(Format("Erase error, invalid mem addr:0x%s, mem len:0x%s.", HexDigits(args.memaddr).c_str(),
                        HexDigits(args.memlen).c_str()));
    return tarvel::CmdParaError;
  }
  SerialPort& ser = PortOf(args);
  ScopedPortTimeout timeout(ser);
  const auto log_timeout = [&](const char* text) {
    log.log(Format(text, static_cast<unsigned>(ser.timeout().value_or(0))));
  };
  // A port with no time-out is left without one here.
  if (ser.timeout() && *ser.timeout() < kMinEraseTimeout) {
    ser.set_timeout(kMinEraseTimeout);
    log_timeout("Erase start, set wait time to :0x%x ");
  }
  const bool single_erase = args.erasetype && *args.erasetype == 1;
  if (single_erase) {
    ser.set_timeout(kLongEraseTimeout);
    log_timeout("Erase start, chip erase wait enable, set wait time to :0x%x ");
  } else {
    // An erase type other than 1 keeps the time-out set above; only a missing type gets the long
    // wait.
    if (!args.erasetype) ser.set_timeout(kLongEraseTimeout);
    log_timeout("Erase start, set wait time to :0x%x ");
  }
  const auto erase_ok = [&] {
    log.log(Format("Erase OK, [0x%llx, 0x%llx]", (long long)args.memaddr, (long long)args.memlen));
  };

  LPCMemEraseCell StepEraseCell;
  int64_t MemAddr = args.memaddr;
  // A single erase sends the whole range in one command, aligned or not.
  if (single_erase) {
    StepEraseCell.Assign(MemAddr, args.memlen);
    const int Ret = LPCFlashEraseStep(args, StepEraseCell);
    if (Ret == 0) erase_ok();
    return Ret;
  }

  int64_t CurLen = 0;
  // Example: address 0x1F000 with length 0x30000 gives a first piece of 0x1000 up to 0x20000. The
  // loop then sends 0x10000, 0x10000 and a last 0xF000, four commands in all. A length shorter
  // than the gap to the boundary is sent whole here, and the loop adds nothing.
  if (MemAddr % StepLen != 0) {
    const int64_t Cnt = std::min(StepLen - MemAddr % StepLen, args.memlen);
    StepEraseCell.Assign(MemAddr, Cnt);
    if (const int Ret = LPCFlashEraseStep(args, StepEraseCell); Ret != 0) return Ret;
    CurLen += Cnt;
    MemAddr += Cnt;
  }
  // An aligned start with length 0 sends nothing and still reports success.
  while (CurLen < args.memlen) {
    const int64_t Cnt = CurLen + StepLen < args.memlen ? StepLen : args.memlen - CurLen;
    StepEraseCell.Assign(MemAddr, Cnt);
    // The first failing piece stops the erase; the pieces before it stay erased.
    if (const int Ret = LPCFlashEraseStep(args, StepEraseCell); Ret != 0) return Ret;
    MemAddr += Cnt;
    CurLen += Cnt;
  }
  erase_ok();
  return 0;
}

}  // namespace flash::agentcmd
