#pragma once
// Test data that is not uniform: no two nearby offsets, and no two 256-byte blocks, hold the
// same bytes, so a lost, doubled or misplaced byte changes what a check sees. Another seed
// gives other data of the same length.
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace flash::testing {

inline Bytes PatternBytes(size_t length, uint8_t seed = 0) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(seed + i * 31 + i / 251);
  return bytes;
}

}  // namespace flash::testing
