#include "frontend/line_registry.h"

#include "frontend/module_values.h"

namespace flash::frontend {

ProductLine::ProductLine(pelisk::LogMgr& log_mgr) : log_mgr_(log_mgr) { Log().log("init"); }

pelisk::Logger& ProductLine::Log() { return log_mgr_.ModLog(frontend::ModName); }

const std::string& ProductLine::ModName() const {
  static const std::string name = frontend::ModName;
  return name;
}

void ProductLine::AddLine(LineRef line) {
  std::lock_guard lock(tPLLock);
  lines_.push_back(std::move(line));
}

std::vector<LineRef> ProductLine::FlashLineList() {
  std::lock_guard lock(tPLLock);
  return lines_;
}

int ProductLine::AnyBusyLocked() const {
  for (const LineRef& line : lines_) {
    if (line->IsBusy() == 1) return 1;
  }
  return 0;
}

int ProductLine::GetPLStat() {
  std::lock_guard lock(tPLLock);
  return AnyBusyLocked();
}

void ProductLine::ResetDldStat() {
  std::lock_guard lock(tPLLock);
  if (AnyBusyLocked() == 1) {
    Log().logError("Can not reset download statwhen process is not idle");
    return;
  }
  for (const LineRef& line : lines_) line->ResetDldStat();
}

void ProductLine::ResetDldStatIdleLines() {
  std::lock_guard lock(tPLLock);
  Log().log("ResetDldStat Idle Lines");
  for (const LineRef& line : lines_) {
    if (line->IsBusy() != 1) line->ResetDldStat();
  }
}

std::shared_ptr<const Args> ProductLine::args() const {
  std::lock_guard lock(args_mutex_);
  return args_;
}

void ProductLine::InstallArgs(std::shared_ptr<const Args> args) {
  std::lock_guard lock(args_mutex_);
  args_ = std::move(args);
}

void ProductLine::ClearArgs() { InstallArgs(nullptr); }

}  // namespace flash::frontend
