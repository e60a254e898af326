#pragma once
// The bookkeeping of one transfer: what the device reported (version, selected image, buffer
// length, read-back value), how far the data has come, and the two sequence counters. Plus the
// exchange dump written after a failed exchange.
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "serial/serial_port.h"

namespace flash::download {

class ProtocolCmd;
class ProtocolRsp;

class ProtocolInfo {
 public:
  // The counters are set here; the rest gets its first value from Reset(), which the owner
  // calls right after construction.
  explicit ProtocolInfo(std::string mod_name) : ModName(std::move(mod_name)) {}

  // Everything back to the start of a transfer except ModName and Version.
  void Reset();
  // The size of the transfer's data: all of it still to send.
  void UpdateSize(int64_t Size);
  // A data packet was answered: its bytes are no longer to send.
  void UpdateRemain(const ProtocolCmd& Cmd);
  int64_t GetRemain() const { return Remain; }
  void Dump() const;

  std::string ModName;
  int Stat = 0;
  std::optional<Bytes> Version;
  uint32_t CurImageId = 0;
  uint32_t BufferLen = 0;
  uint64_t CurLen = 0;
  int CurDownCmdSequence = 0;
  int CurOtherCmdSequence = 0;
  int64_t AllSize = 0;
  int64_t Remain = 0;
  std::optional<uint32_t> ReadBackData;
};

// "DumpAll:", then the command's, the answer's and the record's dumps, under `module`.
void DumpAll(const std::string& module, const SerialPort& ser, ProtocolCmd& Cmd, ProtocolRsp& Rsp,
             const ProtocolInfo& Info);

}  // namespace flash::download
