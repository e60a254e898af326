#pragma once
// The board's side of the agent command protocol: decoding the commands the host sends and
// building the answers (accepted, refused, the 64 KiB flash block, the reset acknowledgement).
// What the simulated agent does with a command is not decided here.
//
// Command:  Command | Sequence | CID | NCID | length (24 bits) | CRC-8 of it | payload | FCS
// Answer:   Command | Sequence | CID | NCID | Status | length byte | data | FCS
// Both FCS are CRC-32, little-endian; the command's counts its CRC-8 byte as zero.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "sim/fault_script.h"

namespace flash::testing {

// What the board makes of the bytes at the front of its input.
enum class AgentDecodeStatus {
  Incomplete,   // not a whole command yet: wait for more bytes
  Ok,           // a whole, intact command
  BadIdentity,  // CID/NCID are not 4C B3: the agent refuses with CommandIDError
  BadLenCrc,    // the length's CRC-8 is wrong: the length cannot be trusted, so the board
                // drops all it holds and refuses with LenCrcCheckError
  BadFcs,       // the frame's CRC-32 is wrong: refused with CrcCheckError
};

struct AgentCommand {
  uint8_t Command = 0;
  uint8_t Sequence = 0;
  uint8_t CID = 0;
  uint8_t NCID = 0;
  uint32_t Lenth = 0;  // the 24-bit length field
  Bytes Data;
  uint32_t FCS = 0;
};

struct AgentDecodeResult {
  AgentDecodeStatus status = AgentDecodeStatus::Incomplete;
  size_t consumed = 0;  // bytes of the input this result accounts for (0 while Incomplete)
  AgentCommand command;  // the head is filled whenever 8 bytes were there
};

// Decodes the command at the front of `input`.
AgentDecodeResult DecodeAgentCommand(ByteView input);

// The board's input buffer: commands can arrive in pieces, or several in one write.
class AgentCommandDecoder {
 public:
  // Takes the bytes that arrived; gives every command they complete, intact or damaged, in
  // order. A damaged length field drops everything buffered with it.
  std::vector<AgentDecodeResult> Push(ByteView bytes);
  size_t Buffered() const { return buffer_.size(); }
  void Clear() { buffer_.clear(); }

 private:
  Bytes buffer_;
};

// The Tarvel code the agent puts in its refusal of a damaged command (0 for Ok/Incomplete).
int AgentRefusalCode(AgentDecodeStatus status);

// One answer as it goes on the wire. Fields left at their defaults give an intact answer:
// the length byte follows the data, the FCS is computed.
struct AgentAnswer {
  uint8_t Command = 0;
  uint8_t Sequence = 0;
  uint8_t CID = 0x4C;
  uint8_t NCID = 0xB3;
  uint8_t Status = 0;
  Bytes Data;
  std::optional<uint8_t> LengthByte;  // set: announce this instead of the data's length
  std::optional<uint32_t> FCS;        // set: send this instead of the right FCS
  bool BadFcs = false;                // send the right FCS with its bits inverted

  // Throws std::length_error for data a length byte cannot announce (more than 255 bytes
  // without an explicit LengthByte).
  Bytes Encode() const;
};

// Applies a fault's changes to the answer's fields (refusal code, command, sequence, check
// bytes, status, data, bad CRC); the wire-level part is ShapeAnswer/Deliver's.
void ApplyFieldFaults(AgentAnswer& answer, const Fault& fault);

// An accepted answer to `cmd` with `data`.
AgentAnswer AcceptAnswer(const AgentCommand& cmd, Bytes data = {});
// A refusal of `cmd` carrying the agent's error code (4 data bytes).
AgentAnswer NackAnswer(const AgentCommand& cmd, uint32_t ErrorCode);
// The accepted answer to a flash-block read: length byte 0xFA and exactly 65536 data bytes
// (std::invalid_argument for a block of another size).
AgentAnswer FlashBlockAnswer(const AgentCommand& cmd, Bytes block);
// The reset acknowledgement: 8 data bytes 5A 7A 5A 7A 5A 7A 5A 7A.
AgentAnswer SysResetAckAnswer(const AgentCommand& cmd);
Bytes SysResetAckData();

}  // namespace flash::testing
