/*
 * Checks the checksum helpers against fixed values. They are an 8-bit CRC over a small catalogue,
 * a 32-bit CRC and a 32-bit additive sum that both take a running value to continue from, and the
 * length word that packs a length under its CRC-8.
 */
#include <gtest/gtest.h>

#include "common/checksum.h"

namespace flash {
namespace {

TEST(Crc8, CatalogueValues) {
  struct Case {
    Bytes data;
    uint8_t crc;
  };
  const Case cases[] = {
      {{}, 0x00},
      {ToBytes("123456789"), 0xA1},
      {{0x01}, 0x5E},
      {{0x01, 0x00, 0x00}, 0xAB},
      {{0xFF, 0xFF, 0xFF}, 0x66},
  };
  for (const auto& c : cases) EXPECT_EQ(Crc8(c.data), c.crc) << ::testing::PrintToString(c.data);
}

TEST(Crc32, MatchesZlibAndContinues) {
  const Bytes digits = ToBytes("123456789");
  EXPECT_EQ(Crc32(digits), 0xCBF43926u);
  EXPECT_EQ(Crc32({}), 0u);
  const ByteView all(digits);
  // The CRC of the first four bytes, passed as the start value for the other five, must give the
  // same CRC as one pass over all nine.
  EXPECT_EQ(Crc32(all.subspan(4), Crc32(all.first(4))), 0xCBF43926u);
}

TEST(AdditiveSum, WrapsModulo2To32AndContinues) {
  EXPECT_EQ(AdditiveSum(Bytes{0x20, 0x00, 0xCD, 0x32}), 0x11Fu);
  // Starting from 0xFFFFFFFF and adding 2 wraps to 1, so the sum is kept modulo 2^32.
  EXPECT_EQ(AdditiveSum(Bytes{0x02}, 0xFFFFFFFFu), 1u);
  EXPECT_EQ(AdditiveSum({}), 0u);
}

TEST(LenWithCrc8, LengthWordsOfTheFrames) {
  struct Case {
    uint64_t length;
    uint32_t word;
  };
  // The word holds the length's low 24 bits, with the CRC-8 of those bits as three little-endian
  // bytes in the top byte. For example, 1 gives the catalogue value 0xAB of {0x01,0x00,0x00},
  // 0x10000 gives 0x5E like {0x01}, and 0x1000004 wraps to the word of 4.
  const Case cases[] = {
      {0, 0x00000000}, {1, 0xAB000001},        {4, 0x9E000004},        {12, 0xBB00000C},
      {0x10000, 0x5E010000}, {0x123456, 0x9D123456}, {0x1000000, 0x00000000}, {0x1000004, 0x9E000004},
  };
  for (const auto& c : cases) EXPECT_EQ(LenWithCrc8(c.length), c.word) << std::hex << c.length;
}

}  // namespace
}  // namespace flash
