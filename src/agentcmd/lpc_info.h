#pragma once
// Bookkeeping of one agent command exchange.
#include <cstdint>
#include <string>

namespace flash::agentcmd {

class LPCInfo {
 public:
  explicit LPCInfo(std::string ModName) : ModName(std::move(ModName)) {}
  std::string ModName;
  int CurCmdSequence = 0;  // sequence number of the next command, 0 to 255
  uint32_t DldStatus = 0;  // burn status of the last burn-status answer
  void Reset() {
    CurCmdSequence = 0;
    DldStatus = 0;
  }
  void Dump() const;  // "LPCInfo Dump:"
};

}  // namespace flash::agentcmd
