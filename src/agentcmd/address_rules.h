#pragma once
// Address rules applied before memory and flash-block commands: the memory holes, test
// addresses, and which storage (AP flash, CP flash or the plain linear space) a range is in.
// Ranges are a start address and a byte count; sums never wrap.
#include <cstdint>
#include <string>

namespace flash::agentcmd {

// 0 when the range shares no address with a memory hole, else CmdParaError.
int RwMemAddrCheck(uint64_t Addr, uint64_t Len);
// 0 for a test address (top byte 0xFF), else CmdParaError. Len plays no part.
int RwMemAddrTestMagicCheck(uint64_t Addr, uint64_t Len);
// StorIdApFlash or StorIdCpFlash when the whole range lies in that flash window (the AP window
// wins where they overlap), else StorIdLegacy. Reads the windows as they are now.
int GetStorIdFromLNA(uint64_t Addr, uint64_t Len);
// Offset of the address inside the storage; the address itself for legacy; -1 below the
// window's base or for an unknown id.
int64_t GetOffstFromLNA(int StorageId, uint64_t MemAddr);
// The storage-type text of the id, "" for an unknown id.
std::string GetStorStrById(int StorTpId);
// StorIdApFlash or StorIdCpFlash for their texts (exact match), else 0.
int GetStorIdByStr(const std::string& StorTpStr);

}  // namespace flash::agentcmd
