#pragma once
// The board's side of the download protocol in both variants: commands decoded from the
// bytes the host writes (with the board's checks: length CRC-8, CRC-32 or additive sum, check
// bytes) and answers encoded, plain or spoiled by a fault.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "download/download_constants.h"
#include "sim/fault_script.h"

namespace flash::testing {

enum class DownloadVariant { Bootloader, Step };

// One command as the board read it.
struct DownloadFrame {
  uint8_t command = 0;
  uint8_t sequence = 0;
  uint8_t cid = 0;
  uint8_t ncid = 0;
  uint32_t length = 0;
  Bytes data;
};

struct DecodedCommand {
  DownloadFrame frame;
  // 0, or what the board refuses the frame with: LenCrcCheckError (length CRC-8),
  // CrcCheckError (CRC-32 or additive sum), CommandIDError (check bytes).
  int error = 0;
};

// Splits the host's byte stream into commands. A frame may arrive in pieces; bytes of a frame
// whose length CRC-8 fails are dropped, as the board cannot know where that frame ends.
class DownloadCommandDecoder {
 public:
  explicit DownloadCommandDecoder(DownloadVariant variant = DownloadVariant::Bootloader) : variant_(variant) {}
  void SetVariant(DownloadVariant variant) { variant_ = variant; }
  DownloadVariant Variant() const { return variant_; }
  // Takes the bytes that arrived; gives every command they complete, in order.
  std::vector<DecodedCommand> Push(ByteView bytes);
  size_t Buffered() const { return buffer_.size(); }
  void Clear() { buffer_.clear(); }

 private:
  DownloadVariant variant_;
  Bytes buffer_;
};

struct DownloadAnswer {
  uint8_t command = 0;
  uint8_t sequence = 0;
  uint8_t cid = download::CIDV;
  uint8_t ncid = download::NCIDV;
  uint8_t status = 0;
  Bytes data;
};

// The board's acceptance and refusal of a command; the sequence answers the command's (one
// more for a data packet).
DownloadAnswer Ack(const DownloadFrame& command, Bytes data = {});
DownloadAnswer Nack(const DownloadFrame& command, uint32_t code);
// Applies a fault's changes to the answer's fields (command, sequence, ids, status, data).
void ApplyFieldFaults(DownloadAnswer& answer, const Fault& fault);
// The answer's bytes; a `bad_crc` step-variant answer carries a wrong check field.
Bytes EncodeAnswer(const DownloadAnswer& answer, DownloadVariant variant, bool bad_crc = false);
// A command frame as a well-behaved host builds it (for testing the board on its own).
Bytes EncodeCommand(const DownloadFrame& frame, DownloadVariant variant);

}  // namespace flash::testing
