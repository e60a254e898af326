// E-fuse read, burn and file listing. The record's byte form is the e-fuse module's; the
// read-back file holds the same form the burn and the listing read.
#include <exception>
#include <filesystem>

#include "agentcmd/command_step.h"
#include "agentcmd/lpc_constants.h"
#include "agentcmd/lpc_manage.h"
#include "serial/port_timeout.h"
#include "agentcmd/readback_files.h"
#include "common/atomic_file.h"
#include "common/format.h"
#include "common/whole_file.h"
#include "siblings/cormish.h"
#include "common/tarvel.h"

namespace flash::agentcmd {
namespace {

constexpr double kBurnTimeout = 10.0;

// Fills `cell` from the e-fuse file: FileNotExistErr for a missing or unreadable file,
// FileCheckErr for one that does not decode, each with the caller's own error line.
int LoadEFuseFile(pelisk::Logger& log, const std::string& path, cormish::LPCEFuseRWCell& cell,
                  const char* missing_text, const char* undecodable_text) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    log.logError(Format(missing_text, path.c_str()));
    return tarvel::FileNotExistErr;
  }
  const auto efusebytes = ReadWholeFile(path);
  if (!efusebytes) return tarvel::FileNotExistErr;
  try {
    cell.from_bytes(*efusebytes);
  } catch (const std::exception&) {
    log.logError(Format(undecodable_text, path.c_str()));
    return tarvel::FileCheckErr;
  }
  return 0;
}

}  // namespace

int LPCManage::LPCEFuseRead(const Args& args) {
  auto& log = Log();
  CommandStep step(*this, PortOf(args));
  const cormish::LPCEFuseReadCell EFuseReadCell;
  if (const int Ret = step.Run(LpcEFuseRead, EFuseReadCell.to_bytes()); Ret != 0) return Ret;

  // Decoded before the file is touched: an answer that cannot be decoded keeps the last good file.
  cormish::LPCEFuseRWCell RspEFuseRWCell(ModName);
  try {
    RspEFuseRWCell.from_bytes(step.Data());
  } catch (const std::exception& error) {
    log.logError(Format("LPCEFuseRead  rsp data cannot be decoded: %s", error.what()));
    return tarvel::FileCheckErr;
  }
  RspEFuseRWCell.DumpValue();
  const std::string filename = EFuseReadFileName(int(args.LineId), args.efuserbf);
  if (std::string why; !WriteFileAtomically(filename, RspEFuseRWCell.to_bytes(), &why)) {
    log.logError(Format("LPCEFuseRead  efuserbf(%s) cannot be written: %s", filename.c_str(), why.c_str()));
    return tarvel::FileNotExistErr;
  }
  log.log(Format("LPCEFuseRead  efuserbf(%s) success", filename.c_str()));
  return 0;
}

int LPCManage::LPCEFuseBurn(const Args& args) {
  auto& log = Log();
  SerialPort& ser = PortOf(args);
  CommandStep step(*this, ser);
  const ScopedPortTimeout timeout(ser, kBurnTimeout);
  cormish::LPCEFuseRWCell EFuseBurnCell(ModName);
  // A file that cannot be decoded is never burnt: nothing goes to the agent.
  if (const int ret = LoadEFuseFile(log, args.efusebin, EFuseBurnCell,
                                    "LPCEFuseBurn  efusebin(%s) does not exist, burn fail. ",
                                    "LPCEFuseBurn EFuseBurnCell get data failed from efusebin(%s). ");
      ret != 0) {
    return ret;
  }
  EFuseBurnCell.DumpValue();
  if (const int Ret = step.Run(LpcEFuseBurn, EFuseBurnCell.to_bytes()); Ret != 0) return Ret;
  log.log("LPCEFuseBurn  success");
  return 0;
}

int LPCManage::LPCEFuseDumpFile(const Args& args) {
  auto& log = Log();
  cormish::LPCEFuseRWCell EFuseBurnCell(ModName);
  if (const int ret = LoadEFuseFile(log, args.efusebin, EFuseBurnCell,
                                    "LPCEFuseBurnDumpFile efusebin(%s) does not exist, dump fail. ",
                                    "LPCEFuseBurnDumpFile efusebin(%s) except. ");
      ret != 0) {
    return ret;
  }
  EFuseBurnCell.DumpValue();
  log.log("LPCEFuseBurnDumpFile  success");
  return 0;
}

}  // namespace flash::agentcmd
