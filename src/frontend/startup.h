#pragma once
// The front end's once-per-process state, made by its start-up: the log registrations, the
// global locks, the port snapshot, the production-line registry, the image table, the
// parameter loading over them and the host's command entry point.
#include <memory>
#include <vector>

#include "frontend/dispatch.h"
#include "frontend/global_locks.h"
#include "frontend/host_init.h"
#include "frontend/image_table.h"
#include "frontend/line_registry.h"
#include "frontend/module_values.h"
#include "frontend/param_copies.h"
#include "serial/port_list.h"
#include "common/pelisk.h"

namespace flash::frontend {

class FrontEnd {
 public:
  // The start-up: loads the log configuration, registers the log module names of all five
  // modules, takes one snapshot of the serial ports, logs the build revision and makes the
  // registry under tGlobalLock.
  FrontEnd();
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  pelisk::LogMgr tLogMgr;
  GlobalLocks locks;
  // The ports present at start-up; never refreshed.
  const std::vector<PortInfo> plist;
  // Made in the order they are used: the registry reads the image table, the loads and the
  // dispatcher both.
  ImageTable images;
  ProductLine tProductLine;
  ParamCopies params;
  HostInit host_init;
  Dispatcher dispatch;

  OwnedLock& tGlobalLock() { return locks.tGlobalLock; }
  OwnedLock& tImageLock() { return tProductLine.tImageLock; }
  pelisk::Logger& Log() { return tLogMgr.ModLog(ModName); }

  // Writes the front end's version at the normal level.
  void version();
  // Writes the build revision at debug level; never fails.
  void show_svn_version();

 private:
  // Log configuration and registrations, then the port snapshot.
  std::vector<PortInfo> StartUp();
};

// The process's front end, started on first use.
FrontEnd& Brennor();

}  // namespace flash::frontend
