/*
 * Computes the protocols' check values: a bitwise CRC-8, zlib's CRC-32 fed in slices, a wrapping
 * byte sum, and the frame length word that carries a CRC-8 over its low 24 bits.
 */
#include "common/checksum.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <numeric>

namespace flash {

uint8_t Crc8(ByteView data) {
  uint8_t crc = 0;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int round = 0; round < 8; ++round) crc = (crc & 1) ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
  }
  return crc;
}

uint32_t Crc32(ByteView data, uint32_t running) {
  // zlib takes the length as uInt; feed very large buffers in slices.
  constexpr size_t kSlice = std::numeric_limits<uInt>::max();
  uLong crc = running;
  // Empty data skips the loop, so `running` comes back unchanged.
  for (size_t offset = 0; offset < data.size(); offset += kSlice) {
    const size_t count = std::min(kSlice, data.size() - offset);
    crc = crc32(crc, data.data() + offset, static_cast<uInt>(count));
  }
  return static_cast<uint32_t>(crc);
}

uint32_t AdditiveSum(ByteView data, uint32_t running) {
  return std::accumulate(data.begin(), data.end(), running,
                         [](uint32_t sum, uint8_t byte) { return sum + byte; });
}

uint32_t LenWithCrc8(uint64_t length) {
  const uint32_t low = static_cast<uint32_t>(length & 0xFFFFFF);
  const uint8_t bytes[3] = {uint8_t(low), uint8_t(low >> 8), uint8_t(low >> 16)};
  // For example, length 5 gives the bytes 05 00 00, and their CRC-8 fills the top byte above
  // 0x000005.
  return uint32_t(Crc8(bytes)) << 24 | low;
}

}  // namespace flash
