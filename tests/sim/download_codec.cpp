/*
 * Encodes and decodes download-protocol frames in two variants. A command frame has four id bytes,
 * a little-endian length word, the data, and a 4-byte check. The step variant always adds a CRC-32
 * and keeps a check byte in the length word's top byte. The plain variant adds an additive sum
 * only to data commands. An answer has a six-byte head and its data, plus a CRC-32 in the step
 * variant. Ack and Nack build answers, and ApplyFieldFaults can then alter their fields for tests.
 */
#include "sim/download_codec.h"

#include "common/checksum.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

using namespace flash::download;

Bytes CommandHead(const DownloadFrame& frame, DownloadVariant variant) {
  Bytes head{frame.command, frame.sequence, frame.cid, frame.ncid};
  AppendLe32(head, variant == DownloadVariant::Step ? LenWithCrc8(frame.length) : frame.length);
  return head;
}

// CRC-32 of a step-variant command, its length CRC-8 counted as zero.
uint32_t StepCommandCrc(ByteView head, ByteView data) {
  const uint8_t zero = 0;
  // The first seven head bytes are the four id bytes and the length's low three bytes; a zero byte
  // stands in for the eighth, the length check byte.
  uint32_t crc = Crc32(head.first(7));
  crc = Crc32(ByteView(&zero, 1), crc);
  return Crc32(data, crc);
}

}  // namespace

std::vector<DecodedCommand> DownloadCommandDecoder::Push(ByteView bytes) {
  Append(buffer_, bytes);
  std::vector<DecodedCommand> decoded;
  const bool step = variant_ == DownloadVariant::Step;
  while (buffer_.size() >= CmdFixLen) {
    const ByteView view(buffer_);
    DecodedCommand out;
    out.frame = {view[0], view[1], view[2], view[3], 0, {}};
    const uint32_t word = ReadLe32(view, 4);
    // With the length check wrong, the frame's end is unknown, so the whole buffer is dropped and
    // decoding stops with one LenCrcCheckError result.
    if (step && LenWithCrc8(word & 0xFFFFFF) != word) {
      out.frame.length = word & 0xFFFFFF;
      out.error = tarvel::LenCrcCheckError;
      buffer_.clear();
      decoded.push_back(std::move(out));
      break;
    }
    out.frame.length = step ? word & 0xFFFFFF : word;
    // In the plain variant only data commands carry a check word; other commands end with their
    // data.
    const bool has_fcs = step || out.frame.command == DownloadDataCmd;
    const size_t total = CmdFixLen + size_t(out.frame.length) + (has_fcs ? 4 : 0);
    // An incomplete frame stays buffered for the next Push.
    if (buffer_.size() < total) break;
    const ByteView data = view.subspan(CmdFixLen, out.frame.length);
    if (has_fcs) {
      const uint32_t fcs = ReadLe32(view, CmdFixLen + out.frame.length);
      const uint32_t expected = step ? StepCommandCrc(view.first(CmdFixLen), data)
                                     : AdditiveSum(data, AdditiveSum(view.first(CmdFixLen)));
      if (fcs != expected) out.error = tarvel::CrcCheckError;
    }
    // A check error takes precedence over wrong ids; either way the frame is consumed and reported
    // with its data, so decoding goes on at the next frame.
    if (!out.error && (out.frame.cid != CIDV || out.frame.ncid != NCIDV)) out.error = tarvel::CommandIDError;
    out.frame.data.assign(data.begin(), data.end());
    buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(total));
    decoded.push_back(std::move(out));
  }
  return decoded;
}

DownloadAnswer Ack(const DownloadFrame& command, Bytes data) {
  // Data commands are acknowledged with the next sequence number, 255 wrapping to 0; other
  // commands echo their own.
  const uint8_t sequence = command.command == DownloadDataCmd ? uint8_t(command.sequence + 1) : command.sequence;
  return DownloadAnswer{command.command, sequence, CIDV, NCIDV, 0, std::move(data)};
}

DownloadAnswer Nack(const DownloadFrame& command, uint32_t code) {
  DownloadAnswer answer = Ack(command);
  answer.status = NACK;
  // The error code goes after the acknowledgement's data as four little-endian bytes.
  AppendLe32(answer.data, code);
  return answer;
}

void ApplyFieldFaults(DownloadAnswer& answer, const Fault& fault) {
  if (fault.nack) {
    answer.status = NACK;
    answer.data.clear();
    AppendLe32(answer.data, *fault.nack);
  }
  if (fault.command) answer.command = uint8_t(*fault.command);
  // The offset wraps within a byte. Later fields override earlier ones, so a scripted status or
  // data replaces what the nack set.
  answer.sequence = uint8_t(answer.sequence + fault.sequence_offset);
  if (fault.ids) {
    answer.cid = uint8_t(fault.ids->first);
    answer.ncid = uint8_t(fault.ids->second);
  }
  if (fault.status) answer.status = uint8_t(*fault.status);
  if (fault.data) answer.data = *fault.data;
}

Bytes EncodeAnswer(const DownloadAnswer& answer, DownloadVariant variant, bool bad_crc) {
  Bytes frame{answer.command, answer.sequence, answer.cid, answer.ncid, answer.status, uint8_t(answer.data.size())};
  Append(frame, answer.data);
  // bad_crc inverts every CRC bit so the receiver sees a mismatch; plain-variant answers carry no
  // check.
  if (variant == DownloadVariant::Step) AppendLe32(frame, Crc32(frame) ^ (bad_crc ? 0xFFFFFFFFu : 0u));
  return frame;
}

Bytes EncodeCommand(const DownloadFrame& frame, DownloadVariant variant) {
  Bytes bytes = CommandHead(frame, variant);
  Append(bytes, frame.data);
  if (variant == DownloadVariant::Step) {
    AppendLe32(bytes, StepCommandCrc(ByteView(bytes).first(CmdFixLen), frame.data));
  } else if (frame.command == DownloadDataCmd) {
    // The sum covers the whole frame so far, head and data, as the decoder expects.
    AppendLe32(bytes, AdditiveSum(bytes));
  }
  return bytes;
}

}  // namespace flash::testing
