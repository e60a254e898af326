#pragma once
// The production-line registry as the parameter loading sees it: the active parameter record,
// the registry's locks, and its lines' busy states and download records. The line objects and
// the line commands build on this class; the loading only needs what is here.
//
// Locks: tGlobalLock (the front end's) is taken before tPLLock, never the other way round;
// tImageLock is taken alone. The active record has a short lock of its own, so a reader never
// sees a record while it is replaced.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/args.h"
#include "siblings/pelisk.h"

namespace flash::frontend {

// What the registry needs of one of its lines.
class RegisteredLine {
 public:
  virtual ~RegisteredLine() = default;
  // 1 while the line runs a command; changed only under the registry's tPLLock.
  virtual int IsBusy() const = 0;
  // Forgets the line's per-image download records.
  virtual void ResetDldStat() = 0;
};

using LineRef = std::shared_ptr<RegisteredLine>;

class ProductLine {
 public:
  // Logs "init" to the front end's log module.
  explicit ProductLine(pelisk::LogMgr& log_mgr);
  ProductLine(const ProductLine&) = delete;
  ProductLine& operator=(const ProductLine&) = delete;

  // The line list and the busy states. Held only inside the registry's operations and by
  // whoever changes a line's busy state.
  std::mutex tPLLock;
  // Serialises head generation and body loading of the shared image-table entries.
  std::mutex tImageLock;

  // Appends a line; takes tPLLock.
  void AddLine(LineRef line);
  // The lines, in the order they were added; takes tPLLock.
  std::vector<LineRef> FlashLineList();

  // 1 while at least one line is busy, else 0; takes tPLLock.
  int GetPLStat();
  // Resets every line's download records, unless a line is busy (then nothing, with an
  // error line); takes tPLLock.
  void ResetDldStat();
  // Resets the download records of the lines that are not busy; takes tPLLock.
  void ResetDldStatIdleLines();

  // The active parameter record: nullptr before the first successful load and after a failed
  // one ("no usable record"). The record is never changed once installed.
  std::shared_ptr<const Args> args() const;
  void InstallArgs(std::shared_ptr<const Args> args);
  void ClearArgs();

  const std::string& ModName() const;

 private:
  int AnyBusyLocked() const;
  pelisk::Logger& Log();

  pelisk::LogMgr& log_mgr_;
  std::vector<LineRef> lines_;  // under tPLLock
  mutable std::mutex args_mutex_;
  std::shared_ptr<const Args> args_;
};

}  // namespace flash::frontend
