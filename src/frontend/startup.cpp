#include "frontend/startup.h"

#include "config/config_module.h"
#include "frontend/flash_line_one.h"
#include "siblings/wexley.h"

namespace flash::frontend {

std::vector<PortInfo> FrontEnd::StartUp() {
  pelisk::LogMgr::loadconfig();
  // The other modules log under their own names; the front end registers them all.
  for (const char* name : {"Board0", "Para", "Image", ""}) tLogMgr.AddMod(name);
  tLogMgr.AddMod(ModName);
  std::vector<PortInfo> ports = ListSerialPorts();
  show_svn_version();
  return ports;
}

// Made once, by the first caller of Brennor(); every other thread waits for the start-up to
// end, so the registry is made without contention on tGlobalLock.
FrontEnd::FrontEnd()
    : plist(StartUp()),
      images(tLogMgr),
      tProductLine(tLogMgr, images, [] { return config::Settwyn().GetTopCfgFile(); }),
      params(config::Settwyn(), tProductLine, images, locks, tLogMgr),
      host_init(config::Settwyn(), images, locks, tLogMgr),
      dispatch(tProductLine, images, params, locks) {
  tProductLine.SetLineFactory([this](int64_t LineId) { return std::make_shared<FlashLineOne>(tProductLine, LineId); });
}

void FrontEnd::version() { Log().log(kVersion); }

void FrontEnd::show_svn_version() {
  try {
    Log().logDebug(std::string("lib svn rev: ") + wexley::lib_rev_info + "," + wexley::lib_build_info);
  } catch (...) {
    // The revision line is informative only; the start-up goes on without it.
  }
}

FrontEnd& Brennor() {
  // Never destroyed: a line thread the host left running at exit still holds its locks and
  // reads its tables while the process's static objects are torn down.
  static auto& front_end = *new FrontEnd();
  return front_end;
}

}  // namespace flash::frontend
