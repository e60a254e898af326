/*
 * Runs each host-side load under tLoadLock and under no other lock. The pre-load works on a copy
 * of the caller's record and moves the copy back only when it returns 0. do_init loads into a
 * local record that is dropped once the image table has been built from it.
 */
#include "frontend/host_init.h"

#include "common/format.h"
#include "frontend/module_values.h"

namespace flash::frontend {

HostInit::HostInit(config::ConfigModule& settwyn, ImageTable& images, GlobalLocks& locks, pelisk::LogMgr& log_mgr)
    : settwyn_(settwyn), images_(images), locks_(locks), log_mgr_(log_mgr) {}

pelisk::Logger& HostInit::Log() { return log_mgr_.ModLog(ModName); }

int HostInit::PreLoadConstPara(Args& args) {
  std::lock_guard load(locks_.tLoadLock);
  // A failing pre-load leaves the caller's record exactly as it was.
  Args loaded = args;
  loaded.cfgfile = settwyn_.GetTopCfgFile();
  const int ret = settwyn_.PreLoadConstPara(loaded);
  if (ret == 0) {
    args = std::move(loaded);
    Log().log("PreLoad para sync success");
  } else {
    Log().log(Format("PreLoad para fail %x", ret));
  }
  return ret;
}

int HostInit::do_init() {
  std::lock_guard load(locks_.tLoadLock);
  Args record;
  // A failed load returns here, before the image table is touched.
  if (const int ret = settwyn_.LoadParaToArgs(record); ret != 0) return ret;
  return images_.InitLoadImgInfo(record);
}

int HostInit::do_LoadParaToArg(Args& args) {
  std::lock_guard load(locks_.tLoadLock);
  return settwyn_.LoadParaToArgs(args);
}

}  // namespace flash::frontend
