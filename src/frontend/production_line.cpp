/*
 * Holds the line's busy-state setters, which log the calling thread, and the size snapshot a burn
 * starts from. ComputeDldSnap sums the main and flexible image tables, and Skipped decides which
 * main images the active record leaves out.
 */
#include "frontend/production_line.h"

#include <pthread.h>

#include "common/format.h"
#include "frontend/param_copies.h"
#include "common/pelisk.h"

namespace flash::frontend {
namespace {

// The host thread's identifier, as TopThreadMsg shows it.
unsigned long CallingThread() { return static_cast<unsigned long>(pthread_self()); }

// The agent is always left out. The CP system image is left out only when the CP flash is listed
// and cp_sysskip is 1.
bool Skipped(const Args& active, const std::string& imgtype) {
  if (imgtype == "agentboot") return true;
  if (imgtype == "bootloader") return active.blskip == 1;
  if (imgtype == "system") return active.sysskip == 1;
  if (imgtype == "cp_system") return CheckOptStorCpFlashSup(active) == 1 && active.cp_sysskip == 1;
  return false;
}

}  // namespace

ProductionLine::ProductionLine(int64_t LineId, std::string ModName) : LineId(LineId), ModName_(std::move(ModName)) {}

void ProductionLine::SetStatStart() {
  pelisk::LogMgr().ModLog(ModName_).log(Format("ProcessStart[%lu]", CallingThread()));
  Stat = StatTypeStart;
}

void ProductionLine::SetStatEnd() {
  pelisk::LogMgr().ModLog(ModName_).log(Format("ProcessEnd[%lu]", CallingThread()));
  Stat = StatTypeEnd;
}

DldSnap ComputeDldSnap(const Args& active, const ImageTables& tables, const std::string& cmd) {
  int64_t totalsize = 0;
  for (const ImageEntry& entry : tables.imglist) {
    if (entry && !Skipped(active, entry->imgtype())) totalsize += entry->GetTotalSize();
  }
  int64_t flexTotalSize = 0;
  for (const ImageEntry& entry : tables.fleximglist) {
    if (entry) flexTotalSize += entry->GetTotalSize();
  }
  // Batch uses the main total after skipping. Example: main images of 100 bytes with a 20-byte
  // skipped bootloader and 30 flexible bytes give batch 110, a total of 110 for "burnone" and 80
  // otherwise.
  const int64_t batch = totalsize + flexTotalSize;
  if (cmd == "burnone") totalsize += flexTotalSize;
  return {totalsize, batch};
}

}  // namespace flash::frontend
