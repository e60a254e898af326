#pragma once
// Our stand-in for the e-fuse command module: the e-fuse read payload, the e-fuse record that
// read answers, e-fuse files and burn payloads share, and the check of a read answer.
//
// Byte form of an e-fuse record (LPCEFuseRWCell), EFuseReadRspCellLen = 72 bytes, integers
// little-endian:
//   offset  0, 4 bytes: the magic "EFUS"
//   offset  4, 64 bytes: sixteen 32-bit e-fuse words, word 0 first
//   offset 68, 4 bytes: CRC-32 (zlib's) of bytes 0 to 67
// The read payload (LPCEFuseReadCell) is 4 bytes: the first word to read (16 bits) and the
// number of words (16 bits); the agent answers with the record above.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace cormish {

inline constexpr size_t EFuseWordCount = 16;
inline constexpr uint32_t EFuseMagic = 0x53554645;  // "EFUS"
inline constexpr size_t EFuseReadRspCellLen = 4 + 4 * EFuseWordCount + 4;
static_assert(EFuseReadRspCellLen <= 255, "an answer's length byte must be able to announce it");

class LPCEFuseReadCell {
 public:
  uint16_t FirstWord = 0;
  uint16_t WordCount = EFuseWordCount;
  flash::Bytes to_bytes() const;
};

class LPCEFuseRWCell {
 public:
  // `ModName`: the log module that DumpValue writes to (the line of the calling manager).
  explicit LPCEFuseRWCell(std::string ModName) : ModName(std::move(ModName)) {}
  std::string ModName;
  std::array<uint32_t, EFuseWordCount> Words{};

  // Takes the words of a record in the byte form above; throws std::invalid_argument, naming
  // what is wrong, for any other bytes, and then leaves the words unchanged.
  void from_bytes(flash::ByteView data);
  flash::Bytes to_bytes() const;
  // Lists the words, one log line each, on ModName.
  void DumpValue() const;
};

// 0 when `Data` is a well-formed record; otherwise logs why on ModName and returns
// RspDataLenErr (wrong length) or CrcCheckError (wrong magic or CRC), so the exchange retries.
int CheckEFuseReadRspCell(const std::string& ModName, flash::ByteView Data);

}  // namespace cormish
