#pragma once
// The check values of the serial protocols: the CRC-8 that guards a 24-bit frame length, the
// standard CRC-32 (zlib's) that ends frames, and the plain additive sum of the ROM's data
// packets. One implementation for the download and the agent protocol.
#include <cstdint>

#include "common/bytes.h"

namespace flash {

// CRC-8/MAXIM-DOW (reflected polynomial 0x8C, initial 0, no final XOR), bit by bit: it only
// ever covers three length bytes. "123456789" gives 0xA1.
uint8_t Crc8(ByteView data);

// Standard CRC-32 as zlib computes it; pass the previous result as `running` to continue.
uint32_t Crc32(ByteView data, uint32_t running = 0);

// Sum of the byte values modulo 2^32, continuing from `running`.
uint32_t AdditiveSum(ByteView data, uint32_t running = 0);

// The 32-bit length word of a frame: the low 24 bits of `length` with their CRC-8 (over the
// three bytes, least significant first) in the top byte. A length of 2^24 or more wraps;
// frame builders refuse such lengths before they get here.
uint32_t LenWithCrc8(uint64_t length);

}  // namespace flash
