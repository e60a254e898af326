/*
 * Loads the parameter file into a record, installs it as the registry's active record and gives
 * commands their copies. A load holds tGlobalLock and, inside it, tLoadLock. With no line claimed,
 * the load runs synchronously and every line's download records are then reset. With a line
 * claimed, only an asynchronous reload is allowed, it must leave the digest unchanged, and it then
 * resets only the idle lines.
 */
#include "frontend/param_copies.h"

#include <string_view>
#include <unordered_set>

#include "common/attribute_error.h"
#include "common/exception_text.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "frontend/module_values.h"
#include "common/tarvel.h"

namespace flash::frontend {

ParamCopies::ParamCopies(config::ConfigModule& settwyn, ProductLine& registry, ImageTable& images, GlobalLocks& locks,
                         pelisk::LogMgr& log_mgr)
    : settwyn_(settwyn), registry_(registry), images_(images), locks_(locks), log_mgr_(log_mgr) {}

pelisk::Logger& ParamCopies::Log() { return log_mgr_.ModLog(ModName); }

int ParamCopies::SetTopCfgFile(const std::optional<std::string>& cfgfile) { return settwyn_.SetTopCfgFile(cfgfile); }

// Returns 0 when there is no active record or the digests are equal (two absent digests count as
// equal), and 1 otherwise.
int ParamCopies::IsLoadedParaChange(const Args& args) {
  const auto active = registry_.args();
  if (!active) {
    Log().log("Load para object not change, args not exist");
    return 0;
  }
  if (args.curdigest == active->curdigest) {
    Log().log("Load para not change, para digest same to previous");
    Log().logWarn("Load para not change, curdigest " + config::trans(active->curdigest.value_or(Bytes{})));
    return 0;
  }
  return 1;
}

int ParamCopies::LoadParaToArgs_MuluiAsynLoad(Args& args) {
  // An absent flag counts as 0.
  if (args.mului_async_load_en.value_or(0) == 0) {
    Log().logError("Can not load para async , mului_async_load_en not valid");
    return tarvel::UnknownExceptError;
  }
  std::lock_guard load(locks_.tLoadLock);
  // The load takes the new file's flash limits at once, while the busy lines still work with
  // the ones in force now: a refused reload puts these back.
  const tarvel::FlashWindows in_force = tarvel::CurrentFlashWindows();
  // The load works on a copy, so the caller's record is replaced only after both the load and the
  // digest check succeed.
  Args loaded = args;
  loaded.cfgfile = settwyn_.GetTopCfgFile();
  if (const int ret = settwyn_.LoadParaToArgs(loaded); ret != 0) return ret;
  if (IsLoadedParaChange(loaded) == 0) {
    registry_.InstallArgs(std::make_shared<const Args>(loaded));
    args = std::move(loaded);
    Log().log("Load para async success");
    return 0;
  }
  // A changed digest puts back the flash limits captured before the load and leaves both records
  // as they were. The active record cannot be null here, because IsLoadedParaChange returns 1 only
  // when one exists.
  tarvel::ConstUpdateFromCfg(in_force.APFlashMaxSize, in_force.CPFlashMaxSize);
  const auto active = registry_.args();
  Log().logWarn("Load para async predigest " + config::trans(active->curdigest.value_or(Bytes{})));
  Log().logWarn("Load para async curdigest " + config::trans(loaded.curdigest.value_or(Bytes{})));
  Log().logError("Load para async not allow when at least one line is busy, digest not equal");
  return tarvel::LineBusyError;
}

int ParamCopies::LoadParaToArgs(Args& args) {
  std::lock_guard global(locks_.tGlobalLock);
  return LoadUnderGlobalLock(args);
}

// The follow-up step runs still under tGlobalLock, and only after a successful load.
int ParamCopies::LoadParaToArgs(Args& args, const AfterLoad& after) {
  std::lock_guard global(locks_.tGlobalLock);
  if (const int ret = LoadUnderGlobalLock(args); ret != 0) return ret;
  return after(args);
}

int ParamCopies::LoadParaAndImageTables(Args& args, const AfterLoad& after) {
  // Rebuilds the image tables inside the same global lock. A user interrupt propagates, any other
  // exception becomes ParameterError, and `after` runs only on success.
  return LoadParaToArgs(args, [&](Args& loaded) {
    int ret = 0;
    try {
      ret = images_.InitLoadImgInfo(loaded);
    } catch (const UserInterrupt&) {
      throw;
    } catch (...) {
      ret = tarvel::ParameterError;
      Log().logError("loadpara except->InitLoadImgInfo ");
      Log().logDebug(ExceptionInFlight());
    }
    if (ret != 0) {
      Log().logError(Format("loadpara error->InitLoadImgInfo %d", ret));
      return ret;
    }
    return after ? after(loaded) : 0;
  });
}

int ParamCopies::LoadUnderGlobalLock(Args& args) {
  if (registry_.GetPLStat() == 1) {
    if (args.mului_async_load_en == 1) {
      const int ret = LoadParaToArgs_MuluiAsynLoad(args);
      if (ret == 0) registry_.ResetDldStatIdleLines();
      return ret;
    }
    Log().logError("Can not reload para when process is not idle");
    return tarvel::LineBusyError;
  }
  const int ret = IdleLoad(args);
  // Runs whether the load succeeded or not; ResetDldStat itself does nothing if a line was claimed
  // in the meantime.
  registry_.ResetDldStat();
  return ret;
}

int ParamCopies::IdleLoad(Args& args) {
  std::lock_guard load(locks_.tLoadLock);
  Args loaded = args;
  loaded.cfgfile = settwyn_.GetTopCfgFile();
  const int ret = settwyn_.LoadParaToArgs(loaded);
  if (ret == 0) {
    Log().log("Load para sync success");
    registry_.InstallArgs(std::make_shared<const Args>(loaded));
    args = std::move(loaded);
  } else {
    // A record without loaded fields is no record: copies of it would run commands on
    // defaults, so the commands fail as before the first load until a load succeeds.
    registry_.ClearArgs();
  }
  return ret;
}

// Copying under tGlobalLock keeps the copy from interleaving with a load. With no active record,
// it raises AttributeError.
Args ParamCopies::GetCopyFromPLArgs() {
  std::lock_guard global(locks_.tGlobalLock);
  const auto active = registry_.args();
  if (!active) throw AttributeError("'ProductLine' object has no attribute 'args' (no parameters loaded)");
  return *active;
}

// Only the fields the command set (those that test true) override the loaded record. For reset the
// contained value is copied; the other fields are assigned whole.
void GetCopyFromCmdArgs(Args& args, const CmdArgs& cmdargs) {
  if (cmdargs.reset) args.reset = *cmdargs.reset;
  if (cmdargs.cli_port) args.cli_port = cmdargs.cli_port;
  if (cmdargs.cli_flag) args.cli_flag = cmdargs.cli_flag;
  if (cmdargs.skipconnect) args.skipconnect = cmdargs.skipconnect;
  if (cmdargs.erasetype) args.erasetype = cmdargs.erasetype;
  if (cmdargs.mului_norecovery) args.mului_norecovery = cmdargs.mului_norecovery;
}

int CheckOptStorCpFlashSup(const Args& args) {
  // A substring search over the whole list text, so any occurrence of "cp_flash" counts.
  return args.opt_storage_list.find("cp_flash") != std::string::npos ? 1 : 0;
}

// The set holds views into args, so the pointer returned into ap_flash_spec_images is valid only
// while args lives. Names are tried in AP-list order.
const std::string* FirstNameInBothFlashLists(const Args& args) {
  // A set, not a search per name: the lists are as long as a configuration file allows.
  const std::unordered_set<std::string_view> cp(args.cp_flash_spec_images.begin(), args.cp_flash_spec_images.end());
  for (const std::string& name : args.ap_flash_spec_images) {
    if (cp.count(name) != 0) return &name;
  }
  return nullptr;
}

int GetOptStorSup(const Args& args, const CmdArgs& cmdargs) {
  // Returns 0 only when the CP storage string is given and CP flash is listed. Any other storage
  // string leaves sup at 0 and gives OptStorNotSupErr.
  int sup = 0;
  if (cmdargs.opt_stor_str == tarvel::StorTpStrCp) sup = CheckOptStorCpFlashSup(args);
  return sup == 1 ? 0 : tarvel::OptStorNotSupErr;
}

}  // namespace flash::frontend
