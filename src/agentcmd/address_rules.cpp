#include "agentcmd/address_rules.h"

#include <limits>

#include "agentcmd/lpc_constants.h"
#include "common/tarvel.h"

namespace flash::agentcmd {

namespace {

// The first address after the range. Saturates instead of wrapping: past 2^64 every
// comparison with a 33-bit hole or window end comes out as for the true sum.
uint64_t RangeEnd(uint64_t Addr, uint64_t Len) {
  return Len > std::numeric_limits<uint64_t>::max() - Addr ? std::numeric_limits<uint64_t>::max() : Addr + Len;
}

bool InWindow(uint64_t Addr, uint64_t Len, uint64_t Base, uint64_t Size) {
  return Addr >= Base && RangeEnd(Addr, Len) <= Base + Size;
}

}  // namespace

int RwMemAddrCheck(uint64_t Addr, uint64_t Len) {
  const uint64_t End = RangeEnd(Addr, Len);
  for (const MemHole& hole : QmMemHoleList) {
    // Inside the hole (up to and including its last address), running into it from below, or
    // running out of it above.
    if ((Addr >= hole.Start && End <= hole.End) || (Addr < hole.Start && End > hole.Start) ||
        (Addr < hole.End && End > hole.End)) {
      return tarvel::CmdParaError;
    }
  }
  return 0;
}

int RwMemAddrTestMagicCheck(uint64_t Addr, uint64_t /*Len*/) {
  return (Addr & 0xFF000000u) == 0xFF000000u ? 0 : tarvel::CmdParaError;
}

int GetStorIdFromLNA(uint64_t Addr, uint64_t Len) {
  // One snapshot, so a concurrent configuration load cannot mix old and new sizes.
  const tarvel::FlashWindows windows = tarvel::CurrentFlashWindows();
  if (InWindow(Addr, Len, windows.APFlashBaseAddr, windows.APFlashMaxSize)) return tarvel::StorIdApFlash;
  if (InWindow(Addr, Len, windows.CPFlashBaseAddr, windows.CPFlashMaxSize)) return tarvel::StorIdCpFlash;
  return tarvel::StorIdLegacy;
}

int64_t GetOffstFromLNA(int StorageId, uint64_t MemAddr) {
  if (StorageId == tarvel::StorIdLegacy) return static_cast<int64_t>(MemAddr);
  const tarvel::FlashWindows windows = tarvel::CurrentFlashWindows();
  uint64_t base;
  if (StorageId == tarvel::StorIdApFlash) {
    base = windows.APFlashBaseAddr;
  } else if (StorageId == tarvel::StorIdCpFlash) {
    base = windows.CPFlashBaseAddr;
  } else {
    return -1;
  }
  return MemAddr >= base ? static_cast<int64_t>(MemAddr - base) : -1;
}

std::string GetStorStrById(int StorTpId) {
  if (StorTpId == tarvel::StorIdApFlash) return tarvel::StorTpStrAp;
  if (StorTpId == tarvel::StorIdCpFlash) return tarvel::StorTpStrCp;
  if (StorTpId == tarvel::StorIdLegacy) return tarvel::StorTpStrLegacy;
  return "";
}

int GetStorIdByStr(const std::string& StorTpStr) {
  if (StorTpStr == tarvel::StorTpStrAp) return tarvel::StorIdApFlash;
  if (StorTpStr == tarvel::StorTpStrCp) return tarvel::StorIdCpFlash;
  return 0;
}

}  // namespace flash::agentcmd
