#pragma once
// The host's half of one download-protocol exchange: one command's fields, its frame in the
// variant the port's `step` selects, the protocol fault injection, writing and tracing.
//
// Bootloader variant (step 0): Command Sequence CID NCID, Lenth as u32, Data, and for a data
// packet only, the additive sum of all bytes before it. Step variant: the same head with the
// low 24 bits of Lenth and their CRC-8, Data, then always the CRC-32 of the frame with the
// CRC-8 byte counted as zero.
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "serial/serial_port.h"

namespace flash::download {

class ProtocolInfo;

class ProtocolCmd {
 public:
  // Fields are valid after Reset(), which the owner calls before first use.
  explicit ProtocolCmd(std::string mod_name) : ModName(std::move(mod_name)) {}

  void Reset();
  // A data packet takes the transfer's data sequence; other commands keep theirs.
  void UpdateSequece(const ProtocolInfo& Info);

  // The frame for the port's variant, fault hooks applied; stores the check value in FCS.
  // Throws std::overflow_error for a field that does not fit its width (a step-variant Lenth
  // of 2^24 or more included), std::invalid_argument when Lenth is not the size of Data or a
  // ROM data packet has no Data, AttributeError when the port has no `step`.
  Bytes CmdBytes(const SerialPort& ser);
  // Step-variant check value of a frame (at least 8 bytes, without its FCS).
  static uint32_t CalCrcWithOutCrc8(ByteView msgbytes);
  // Fault hooks: only in the step variant while fault injection is on.
  Bytes TestAbnormalCase(Bytes msgbytes);
  uint32_t TestAbnormalFCS(uint32_t fcs);
  static Bytes TestAbnormalDirtyData(Bytes msgbytes) { return msgbytes; }
  // The head with a plain 32-bit length in both variants, for the trace.
  Bytes CmdBytesFix() const;

  // Writes the frame (in 64-byte pieces, each flushed, on the ROM's USB virtual COM port) and
  // traces it. A short write is a port failure (SerialError); nothing is written when the
  // frame cannot be built.
  void Send(SerialPort& ser);
  void SendStepPackMode(SerialPort& ser);
  // Eight bytes at a time with 0.1 s between them, for devices that cannot keep up.
  void SendCmdDelay(SerialPort& ser);

  void Dump(const SerialPort& ser);
  void DumpFix();

  std::string ModName;
  int Command = 0;
  int Sequence = 0;
  int CID = 0;
  int NCID = 0;
  int64_t Lenth = 0;
  std::optional<Bytes> Data;
  uint32_t FCS = 0;
  int step = 0;      // the variant of the last send, as the fault hooks see it
  int ErrCount = 0;  // the exchange loop's attempt number, set before every send

 private:
  void WriteAll(SerialPort& ser, ByteView bytes);
};

// The port's protocol variant; AttributeError when it was never marked.
int PortStep(const SerialPort& ser);

}  // namespace flash::download
