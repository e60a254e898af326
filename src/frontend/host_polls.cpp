// The host's status queries: each finds the line under tPLLock and reads one value that the
// line's own thread keeps whole.
#include <cstdio>

#include "frontend/line_registry.h"

namespace flash::frontend {

// Both per-image polls use this. It returns nullopt when no line has that id or the main-table
// position is out of range. Otherwise it returns the line's download record for that entry, read
// while tPLLock is still held.
std::optional<download::DLDStat> ProductLine::LineImageRecord(int64_t lineid, int64_t idx) {
  std::lock_guard lock(tPLLock);
  const LineRef line = FindLineById(lineid);
  if (!line) return std::nullopt;
  const ImageEntry entry = images_.GetImgInfoByIdx(idx);
  if (!entry) return std::nullopt;
  return line->GetDLDStat(*entry);
}

// The nullopt is passed on from LineImageRecord, so a host cannot tell an unknown line from an
// unknown image position.
std::optional<int> ProductLine::GetLineDldStat(int64_t lineid, int64_t idx) {
  const auto record = LineImageRecord(lineid, idx);
  if (!record) return std::nullopt;
  return record->dldstate;
}

std::optional<int> ProductLine::GetLineDldErrV(int64_t lineid, int64_t idx) {
  const auto record = LineImageRecord(lineid, idx);
  if (!record) return std::nullopt;
  return record->dlderrval;
}

int64_t ProductLine::GetLineDldProcSize(int64_t lineid) {
  return ReadLine<int64_t>(lineid, 0, [](const LineRef& line) { return line->GetDLDProcSize(); });
}

int64_t ProductLine::GetLineDldTotalSize(int64_t lineid) {
  return ReadLine<int64_t>(lineid, 0, [](const LineRef& line) { return line->TotalSize(); });
}

int64_t ProductLine::GetLineBatchDldTotalSize(int64_t lineid) {
  return ReadLine<int64_t>(lineid, 0, [](const LineRef& line) { return line->BatchTotalSize(); });
}

int ProductLine::GetLineDetStat(int64_t lineid) {
  return ReadLine<int>(lineid, -1, [](const LineRef& line) { return line->BootDetGetStat(); });
}

// The line's AT reset response, read under tPLLock; nullopt only when no line has that id.
std::optional<Bytes> ProductLine::GetLineATResetRsp(int64_t lineid) {
  std::lock_guard lock(tPLLock);
  const LineRef line = FindLineById(lineid);
  if (!line) {
    // This failure goes to stdout rather than the module log, and it is flushed at once.
    std::fputs("GetLineATResetRsp fail\n", stdout);
    std::fflush(stdout);
    return std::nullopt;
  }
  return line->ATResetRsp();
}

}  // namespace flash::frontend
