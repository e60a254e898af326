#pragma once
// Loading the active parameter record, the copies the commands work on, and the per-call
// overlay of the host's command record.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/args.h"
#include "config/config_module.h"
#include "frontend/global_locks.h"
#include "frontend/image_table.h"
#include "frontend/line_registry.h"
#include "common/pelisk.h"

namespace flash::frontend {

class ParamCopies {
 public:
  ParamCopies(config::ConfigModule& settwyn, ProductLine& registry, ImageTable& images, GlobalLocks& locks,
              pelisk::LogMgr& log_mgr);

  // The configuration module's own; 0 or FileNotExistErr.
  int SetTopCfgFile(const std::optional<std::string>& cfgfile);

  // 0 when `args` was loaded from the configuration the active record came from (or there is
  // no usable active record), 1 when its digest differs.
  int IsLoadedParaChange(const Args& args);

  // Loads the top configuration file into `args` and installs it as the active record.
  // No line busy: a successful load is installed, a failed one leaves no usable record, and
  // every line's download records are reset. A line busy: only with mului_async_load_en 1
  // and an unchanged configuration (then only the idle lines are reset). 0, LineBusyError or
  // the loader's code. A failed load leaves `args` as it was.
  int LoadParaToArgs(Args& args);
  // The same load, then, when it gave 0, `after(args)` with tGlobalLock still held, so the
  // image tables are rebuilt for the record just installed before any command can copy it.
  // The load's nonzero code, or the result of `after`.
  using AfterLoad = std::function<int(Args&)>;
  int LoadParaToArgs(Args& args, const AfterLoad& after);
  // The load of "loadpara" and of the command line: the same load, then the image tables
  // rebuilt for the record just installed, then `after(args)` (when given), all under that
  // hold of tGlobalLock. The load's nonzero code, the rebuild's (logged; ParameterError when
  // it raised), or the result of `after`.
  int LoadParaAndImageTables(Args& args, const AfterLoad& after = nullptr);
  // The reload while a line is busy, on its own. Runs under the caller's tGlobalLock and
  // takes only the load lock. Refuses a record without mului_async_load_en (or 0) with
  // UnknownExceptError.
  int LoadParaToArgs_MuluiAsynLoad(Args& args);

  // A deep copy of the active record, under tGlobalLock. Throws AttributeError while there is
  // no usable record.
  Args GetCopyFromPLArgs();

 private:
  // LoadParaToArgs with tGlobalLock held by the caller.
  int LoadUnderGlobalLock(Args& args);
  // The load while no line is busy and its installation, under the load lock.
  int IdleLoad(Args& args);
  pelisk::Logger& Log();

  config::ConfigModule& settwyn_;
  ProductLine& registry_;
  ImageTable& images_;
  GlobalLocks& locks_;
  pelisk::LogMgr& log_mgr_;
};

// The command's per-call fields, in the order they are laid over a copy.
inline constexpr std::array<const char*, 6> kCmdOverlayFields = {"reset",     "cli_port",  "cli_flag",
                                                                 "skipconnect", "erasetype", "mului_norecovery"};

// Lays the command's per-call fields (reset, cli_port, cli_flag, skipconnect, erasetype,
// mului_norecovery) over a copy, each only when the host gave it.
void GetCopyFromCmdArgs(Args& args, const CmdArgs& cmdargs);

// 1 when the record's optional storage list names the CP flash anywhere, else 0.
int CheckOptStorCpFlashSup(const Args& args);

// The first name of the record's AP flash list that its CP flash list names too; nullptr when
// the lists share none.
const std::string* FirstNameInBothFlashLists(const Args& args);

// 0 when the command asks for the CP flash and the record lists it, else OptStorNotSupErr.
int GetOptStorSup(const Args& args, const CmdArgs& cmdargs);

}  // namespace flash::frontend
