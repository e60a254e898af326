#pragma once
// The device's half of one download-protocol exchange: reading one answer (head, data and, in
// the step variant, its CRC-32), recognising the reset marker and short reads, and checking
// the answer against the command it answers.
//
// Answer: Command Sequence CID NCID Status Lenth(1 byte), Data, and in the step variant the
// CRC-32 of everything before it.
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "serial/serial_port.h"

namespace flash::download {

class ProtocolCmd;

class ProtocolRsp {
 public:
  explicit ProtocolRsp(std::string mod_name) : ModName(std::move(mod_name)) {}

  void Reset();
  void UnpackFix(ByteView MsgFix);
  void UnpackData(Bytes MsgData) { Data = std::move(MsgData); }
  void UnpackFCS(ByteView FCSData);

  // Reads exactly one answer: 0, DownloadBreakError when the reset marker came in place of
  // the head, UartReadWriteTimeOutErr when any part came short. Port errors pass through.
  int RecvRsp(SerialPort& ser, const ProtocolCmd& Cmd);
  // The answer re-serialised from the fields.
  Bytes RspBytes() const;
  // 1 when the step variant's CRC-32 holds (always 1 in the bootloader variant), else 0.
  int CheckCrc(const ProtocolCmd& Cmd) const;
  // 0, NACK, or the result code of the first check that fails (CRC, command, sequence, check
  // bytes, length bound, refusal, version and selection lengths).
  int CheckRsp(const ProtocolCmd& Cmd);
  // Whether this is the agent's answer to DoneCmd, with the agent's own check bytes.
  int CheckDoneCmdRsp(const ProtocolCmd& Cmd) const;
  void Dump();

  std::string ModName;
  int Command = 0;
  int Sequence = 0;
  int CID = 0;
  int NCID = 0;
  int Status = 0;
  int Lenth = 0;
  std::optional<Bytes> Data;
  uint32_t FCS = 0;
  int step = 0;
  uint32_t NackErrorCode = 0;
  int readfixlen = 0;

 private:
  uint32_t ComputedCrc() const;
};

}  // namespace flash::download
