#pragma once
// One agent command frame (integers little-endian, n = payload length):
//   0 Command | 1 Sequence | 2 CID | 3 NCID | 4..6 length (24 bits) | 7 CRC-8 of bytes 4..6
//   | 8.. payload | 8+n FCS: CRC-32 of the frame with byte 7 counted as zero
// While the fault injection is on, tries 0, 1 and 2 of a command go out with a wrong CID, a
// wrong length CRC (payload dropped) and a wrong FCS, to exercise the agent's error handling.
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "serial/serial_port.h"

namespace flash::agentcmd {

class LPCInfo;

// CRC-8/MAXIM of the bytes.
int crc8(ByteView data);
// The 32-bit length word: the low 24 bits of Len under their CRC-8.
uint32_t CalLenWithCrc8(uint64_t Len);

class LPCCmd {
 public:
  // `ModName`: the line's log module, taken from the manager that makes the command.
  explicit LPCCmd(std::string ModName);

  std::string ModName;
  // One-byte fields held wide so that a value out of range is refused by the build rather
  // than cut to its low byte.
  int Command = 0;
  int Sequence = 0;
  int CID;
  int NCID;
  uint64_t Lenth = 0;          // as the caller states it; not derived from Data
  std::optional<Bytes> Data;   // no value: no payload
  uint32_t FCS = 0;            // of the last build
  int ErrCount = 0;            // the caller's try number, read by the fault injection only

  void Reset();  // leaves ModName and ErrCount alone
  void UpdateSequece(const LPCInfo& Info);

  // The complete frame, built anew (and FCS set) at every call. Throws std::overflow_error
  // for a one-byte field outside 0..255 or a Lenth that the 24-bit length field cannot hold.
  Bytes CmdBytes();
  uint32_t CalCrcWithOutCrc8(ByteView msgbytes) const;
  Bytes TestAbnormalCase(Bytes msgbytes) const;
  uint32_t TestAbnormalFCS(uint32_t fcs) const;
  // The head as the trace shows it: Lenth as a plain 32-bit value, no CRC-8, no faults.
  Bytes CmdBytesFix() const;

  // Writes the frame in one write. A port failure, or a write that took only part of the
  // frame, throws SerialError.
  void Send(SerialPort& ser);
  // Writes the frame in pieces of 8 bytes, 0.1 s apart.
  void SendCmdDelay(SerialPort& ser);
  void Dump();
  void DumpFix();
};

// Writes `data` in one write. A write that took only part of it throws SerialError naming
// `who` and the port.
void WriteAll(SerialPort& ser, ByteView data, const char* who);

}  // namespace flash::agentcmd
