#pragma once
// Loads for a host that does not go through the active record: the flash-limit pre-load, the
// default configuration with an image table built from it, and a full load into the host's
// own record. Each holds the load lock and takes no other, so none interleaves with another
// load and none waits on tGlobalLock, which its caller may hold.
#include "common/args.h"
#include "config/config_module.h"
#include "frontend/global_locks.h"
#include "frontend/image_table.h"
#include "common/pelisk.h"

namespace flash::frontend {

class HostInit {
 public:
  HostInit(config::ConfigModule& settwyn, ImageTable& images, GlobalLocks& locks, pelisk::LogMgr& log_mgr);

  // Pre-loads the flash sizes of the top configuration file into `args` and the flash
  // limits; 0 or the pre-load's code.
  int PreLoadConstPara(Args& args);
  // Loads the default configuration into a record of its own (the host's command line is
  // not read) and rebuilds the image table from it; 0 or the first nonzero code.
  int do_init();
  // The full load into `args`, from whatever cfgfile it brings; the load's code.
  int do_LoadParaToArg(Args& args);

 private:
  pelisk::Logger& Log();

  config::ConfigModule& settwyn_;
  ImageTable& images_;
  GlobalLocks& locks_;
  pelisk::LogMgr& log_mgr_;
};

}  // namespace flash::frontend
