#pragma once
// One agent answer (integers little-endian, n data bytes):
//   0 Command | 1 Sequence | 2 CID | 3 NCID | 4 Status | 5 length byte | 6.. data | 6+n FCS
// The FCS is the CRC-32 of head and data. Two answers do not follow their length byte: an
// accepted flash-block answer announces 0xFA and carries 65536 data bytes, and the length
// byte of a system-reset answer may be damaged by the reset itself (FixSysResetRspLen).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "serial/serial_port.h"

namespace flash::agentcmd {

class LPCCmd;
class LPCInfo;

class LPCRsp {
 public:
  explicit LPCRsp(std::string ModName) : ModName(std::move(ModName)) {}

  std::string ModName;
  uint8_t Command = 0;
  uint8_t Sequence = 0;
  uint8_t CID = 0;
  uint8_t NCID = 0;
  uint8_t Status = 0;
  uint8_t Lenth = 0;  // the length byte as received, also where another count was read
  std::optional<Bytes> Data;
  uint32_t FCS = 0;
  uint32_t NackErrorCode = 0;  // the agent's code of a refusal with 4 data bytes
  int readfixlen = 0;          // head bytes that the last receive got

  void Reset();
  void UnpackFix(ByteView MsgFix);  // the six head fields from a 6-byte head
  void UnpackData(Bytes MsgData) { Data = std::move(MsgData); }
  void UnpackFCS(ByteView FCSData);

  // The number of data bytes to read for a system-reset answer whose length byte is Lenth:
  // a byte outside 4..8 is replaced, after 0.5 s, by what the waiting bytes fit (8 or 4).
  // Any other command's length comes back unchanged.
  size_t FixSysResetRspLen(size_t Lenth, SerialPort& ser, const LPCCmd& Cmd);
  // Reads one answer: 0, UartReadWriteTimeOutErr for a short head, data or FCS, or
  // CmdParaError for an accepted flash-block answer whose length byte is not 0xFA.
  int RecvRsp(SerialPort& ser, const LPCCmd& Cmd);
  Bytes RspBytes() const;  // the frame rebuilt from the fields
  // 1 when the answer looks like the agent's reset acknowledgement (5A 7A 5A 7A 5A 7A 5A 7A).
  int IsLikelyResetRsp() const;
  // 1 when the FCS matches, else 0.
  int CheckCrc(const LPCCmd& Cmd) const;
  // 0 for a usable answer, NACK for a refusal (NackErrorCode set when it carries 4 bytes), or
  // the code of the first failing check.
  int CheckRsp(const LPCCmd& Cmd);
  void Dump() const;
};

// The error dump of a failed exchange: "DumpAll:" and the three objects' dumps.
void DumpAll(const std::string& ModName, LPCCmd& Cmd, const LPCRsp& Rsp, const LPCInfo& Info);

}  // namespace flash::agentcmd
