/*
 * Implements the board side of the wire formats. DecodeAgentCommand parses one command off the
 * front of a byte view and checks its length CRC-8, its frame CRC-32 and its identity bytes.
 * AgentCommandDecoder keeps whatever is left between writes and runs the decoder until it reports
 * Incomplete. On the answer side, AcceptAnswer, NackAnswer, FlashBlockAnswer and SysResetAckAnswer
 * build AgentAnswer values that ApplyFieldFaults may change before Encode lays them out with their
 * FCS.
 */
#include "sim/agent_codec.h"

#include <stdexcept>

#include "agentcmd/lpc_constants.h"
#include "common/checksum.h"
#include "common/format.h"
#include "common/tarvel.h"

namespace flash::testing {

namespace {

constexpr size_t kCommandHead = 8;
constexpr size_t kFcsLen = 4;

}  // namespace

AgentDecodeResult DecodeAgentCommand(ByteView input) {
  AgentDecodeResult result;
  // With fewer than 8 bytes the result stays Incomplete with consumed 0, so the caller keeps the
  // bytes.
  if (input.size() < kCommandHead) return result;
  AgentCommand& cmd = result.command;
  cmd.Command = input[0];
  cmd.Sequence = input[1];
  cmd.CID = input[2];
  cmd.NCID = input[3];
  // Bytes 4 to 6 are the length (little-endian); byte 7, its CRC-8, is masked off. For example, 10
  // 00 00 xx gives a length of 16.
  cmd.Lenth = ReadLe32(input, 4) & 0xFFFFFF;
  if (Crc8(input.subspan(4, 3)) != input[7]) {
    result.status = AgentDecodeStatus::BadLenCrc;
    // The length cannot be trusted, so the result claims the whole input and the decoder empties
    // its buffer.
    result.consumed = input.size();
    return result;
  }
  const size_t total = kCommandHead + cmd.Lenth + kFcsLen;
  // With length 16, total is 8 + 16 + 4 = 28. A shorter input stays Incomplete (head filled,
  // consumed 0) until the rest arrives.
  if (input.size() < total) return result;
  result.consumed = total;
  cmd.Data.assign(input.begin() + kCommandHead, input.begin() + kCommandHead + cmd.Lenth);
  cmd.FCS = ReadLe32(input, kCommandHead + cmd.Lenth);
  // The FCS is chained over the 7 head bytes, a zero in place of the CRC-8 byte, then the payload.
  const uint8_t zero = 0;
  uint32_t crc = Crc32(input.first(7));
  crc = Crc32(ByteView(&zero, 1), crc);
  crc = Crc32(cmd.Data, crc);
  // A bad FCS is reported ahead of a wrong identity. In both cases consumed is already set, so the
  // damaged frame still leaves the buffer.
  if (crc != cmd.FCS) {
    result.status = AgentDecodeStatus::BadFcs;
  } else if (cmd.CID != agentcmd::CIDV || cmd.NCID != agentcmd::NCIDV) {
    result.status = AgentDecodeStatus::BadIdentity;
  } else {
    result.status = AgentDecodeStatus::Ok;
  }
  return result;
}

std::vector<AgentDecodeResult> AgentCommandDecoder::Push(ByteView bytes) {
  Append(buffer_, bytes);
  std::vector<AgentDecodeResult> results;
  for (;;) {
    // Every non-Incomplete result consumes at least 8 bytes, so each pass shrinks the buffer and
    // the loop ends.
    AgentDecodeResult result = DecodeAgentCommand(buffer_);
    if (result.status == AgentDecodeStatus::Incomplete) break;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(result.consumed));
    results.push_back(std::move(result));
  }
  return results;
}

int AgentRefusalCode(AgentDecodeStatus status) {
  switch (status) {
    case AgentDecodeStatus::BadIdentity: return tarvel::CommandIDError;
    case AgentDecodeStatus::BadLenCrc: return tarvel::LenCrcCheckError;
    case AgentDecodeStatus::BadFcs: return tarvel::CrcCheckError;
    case AgentDecodeStatus::Ok:
    case AgentDecodeStatus::Incomplete: return 0;
  }
  // Reached only by a value outside the listed enumerators.
  return 0;
}

Bytes AgentAnswer::Encode() const {
  // Without LengthByte the data must fit a length byte. With it, any size passes, which is what
  // lets FlashBlockAnswer send 65536 bytes.
  if (!LengthByte && Data.size() > 0xFF) {
    throw std::length_error(Format("AgentAnswer: %zu data bytes need an explicit length byte", Data.size()));
  }
  Bytes frame = {Command, Sequence, CID, NCID, Status, LengthByte.value_or(static_cast<uint8_t>(Data.size()))};
  Append(frame, Data);
  // The answer's FCS covers all six head bytes and the data, with no zeroed byte. BadFcs inverts
  // whichever FCS was chosen, including an explicit one.
  uint32_t fcs = FCS.value_or(Crc32(frame));
  if (BadFcs) fcs = ~fcs;
  AppendLe32(frame, fcs);
  return frame;
}

void ApplyFieldFaults(AgentAnswer& answer, const Fault& fault) {
  // The refusal rewrites Status and Data first, so a later status or data fault overrides it.
  if (fault.nack) {
    answer.Status = agentcmd::NACK;
    answer.Data.clear();
    AppendLe32(answer.Data, *fault.nack);
  }
  if (fault.command) answer.Command = static_cast<uint8_t>(*fault.command);
  // The offset wraps in 8 bits. For example, sequence 0xFF with offset 1 gives 0x00.
  answer.Sequence = static_cast<uint8_t>(answer.Sequence + fault.sequence_offset);
  if (fault.ids) {
    answer.CID = static_cast<uint8_t>(fault.ids->first);
    answer.NCID = static_cast<uint8_t>(fault.ids->second);
  }
  if (fault.status) answer.Status = static_cast<uint8_t>(*fault.status);
  if (fault.data) answer.Data = *fault.data;
  if (fault.bad_crc) answer.BadFcs = true;
}

AgentAnswer AcceptAnswer(const AgentCommand& cmd, Bytes data) {
  // Only Command and Sequence are copied from the command. CID, NCID and Status keep their
  // defaults 4C, B3 and 0.
  AgentAnswer answer;
  answer.Command = cmd.Command;
  answer.Sequence = cmd.Sequence;
  answer.Data = std::move(data);
  return answer;
}

AgentAnswer NackAnswer(const AgentCommand& cmd, uint32_t ErrorCode) {
  AgentAnswer answer = AcceptAnswer(cmd);
  answer.Status = agentcmd::NACK;
  // NackAnswer's own AcceptAnswer call passes no data, so the refusal carries exactly the 4-byte
  // little-endian code.
  AppendLe32(answer.Data, ErrorCode);
  return answer;
}

AgentAnswer FlashBlockAnswer(const AgentCommand& cmd, Bytes block) {
  if (block.size() != agentcmd::MaxRspFlhBlkRdDataLen) {
    throw std::invalid_argument(Format("FlashBlockAnswer: a block of %zu bytes, not %zu", block.size(),
                                       agentcmd::MaxRspFlhBlkRdDataLen));
  }
  AgentAnswer answer = AcceptAnswer(cmd, std::move(block));
  // One byte cannot count 65536, so a fixed value is announced. Setting it also keeps Encode from
  // throwing length_error.
  answer.LengthByte = agentcmd::FlhBlkRdRspFakeLen;
  return answer;
}

Bytes SysResetAckData() {
  Bytes data;
  // The same constant twice, little-endian.
  AppendLe32(data, agentcmd::ResetRspFix);
  AppendLe32(data, agentcmd::ResetRspFix);
  return data;
}

AgentAnswer SysResetAckAnswer(const AgentCommand& cmd) { return AcceptAnswer(cmd, SysResetAckData()); }

}  // namespace flash::testing
