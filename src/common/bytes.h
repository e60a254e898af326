#pragma once
// Byte buffers and little/big-endian integer access used by every frame and record.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace flash {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline uint32_t ReadLe32(ByteView data, size_t offset) {
  if (offset + 4 > data.size()) throw std::out_of_range("ReadLe32: offset past the end of the data");
  return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
         uint32_t(data[offset + 3]) << 24;
}

inline uint16_t ReadLe16(ByteView data, size_t offset) {
  if (offset + 2 > data.size()) throw std::out_of_range("ReadLe16: offset past the end of the data");
  return uint16_t(data[offset] | data[offset + 1] << 8);
}

inline uint32_t ReadBe32(ByteView data, size_t offset) {
  if (offset + 4 > data.size()) throw std::out_of_range("ReadBe32: offset past the end of the data");
  return uint32_t(data[offset]) << 24 | uint32_t(data[offset + 1]) << 16 | uint32_t(data[offset + 2]) << 8 |
         uint32_t(data[offset + 3]);
}

inline void AppendLe32(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(value >> shift));
}

// The little-endian bytes of `words`, one word after another, as constant data.
template <std::convertible_to<uint32_t>... Words>
constexpr std::array<uint8_t, 4 * sizeof...(Words)> Le32Bytes(Words... words) {
  std::array<uint8_t, 4 * sizeof...(Words)> out{};
  size_t at = 0;
  for (const uint32_t word : {uint32_t(words)...}) {
    for (int shift = 0; shift < 32; shift += 8) out[at++] = uint8_t(word >> shift);
  }
  return out;
}

inline void AppendLe16(Bytes& out, uint16_t value) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}

inline void AppendBe32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

// Grows, then copies. The same as an insert at the end, which GCC 12 at -O3 wrongly reports as a
// copy out of bounds (-Warray-bounds) when `out` was made from a short list of bytes.
inline void Append(Bytes& out, ByteView data) {
  const size_t at = out.size();
  out.resize(at + data.size());
  std::copy(data.begin(), data.end(), out.begin() + at);
}

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace flash
