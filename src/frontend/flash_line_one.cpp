/*
 * Builds the registry's concrete line. The constructor registers the log module before the base
 * parts copy its name, and both readers consult the registry's active record, falling back to 0 or
 * nullopt when none is loaded.
 */
#include "frontend/flash_line_one.h"

#include "common/pelisk.h"

namespace flash::frontend {
namespace {

// The line's log module, registered before anything copies its name.
std::string RegisteredModName(int64_t LineId) {
  std::string name = "Thread" + std::to_string(LineId);
  pelisk::LogMgr().AddMod(name);
  return name;
}

}  // namespace

FlashLineOne::FlashLineOne(ProductLine& tProductLine, int64_t LineId)
    : FlashOperation(RegisteredModName(LineId), tProductLine.ForLines()), ProductionLine(LineId, FlashOperation::ModName()),
      tProductLine(tProductLine) {}

int FlashLineOne::GetDetectPara() const {
  const auto active = tProductLine.args();
  return active ? static_cast<int>(active->detect) : 0;
}

std::optional<int64_t> FlashLineOne::UpdateDldSnap(const std::string& cmd) {
  const auto active = tProductLine.args();
  if (!active) {
    // Only TotalSize is zeroed here; BatchTotalSize keeps its previous value.
    SetTotalSize(0);
    Log().logError("UpdateDLDSnap fail, config para not exist");
    return std::nullopt;
  }
  const DldSnap snap = ComputeDldSnap(*active, *tProductLine.images().Tables(), cmd);
  SetSnapSizes(snap.total, snap.batch);
  return snap.total;
}

}  // namespace flash::frontend
