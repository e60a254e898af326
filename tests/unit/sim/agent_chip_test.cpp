/*
 * Checks the simulated chip's address map, its plain memory and its two flash regions. Mapped
 * accepts a range only if the whole range lies inside one mapped area. Memory that was never
 * written reads back as the address-derived pattern. Flash erase sets bytes to 0xFF only inside a
 * single flash window, and flash is also reachable by ReadMemory through its base address.
 */
#include "sim/agent_chip.h"

#include <gtest/gtest.h>

#include "common/tarvel.h"

namespace flash::testing {
namespace {

TEST(SimChip, MemoryMapRefusesHolesButReachesTheTestArea) {
  struct Case {
    uint64_t addr, len;
    bool mapped;
  };
  // A range is mapped only up to its last byte. 0x000FFF00 with length 0x100 ends exactly at
  // 0x100000, so it passes; with length 0x101 it runs one byte into the hole and fails.
  const Case cases[] = {
      {0x000FFF00, 0x100, true},   {0x000FFF00, 0x101, false}, {0x00400000, 0x44000, true},
      {0x00443F00, 0x101, false},  {0x1FFFFF00, 0x100, true},  {0x20000000, 1, false},
      {0x44180000, 1, false},      {0xEFFFFF00, 0x100, true},  {0xF0000000, 1, false},
      {0xFF000000, 0x200, true},   {0xFFFFFF00, 0x100, true},  {0xFFFFFF00, 0x101, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SimChip::Mapped(c.addr, c.len), c.mapped) << std::hex << c.addr;
}

TEST(SimChip, MemoryKeepsWritesAndShowsThePatternElsewhere) {
  SimChip chip;
  ASSERT_TRUE(chip.WriteMemory(0x1000, ToBytes("hello")));
  EXPECT_EQ(*chip.ReadMemory(0x1000, 5), ToBytes("hello"));
  EXPECT_EQ(*chip.ReadMemory(0x0FFE, 2), PatternBytes(0x0FFE, 2));
  EXPECT_FALSE(chip.ReadMemory(0x100000, 1));
  EXPECT_FALSE(chip.WriteMemory(tarvel::APFlashBaseAddr, ToBytes("x")));
}

TEST(SimChip, FlashEraseInsideOneWindowAndReadsThroughTheMap) {
  SimChip chip;
  const uint64_t ap = tarvel::APFlashBaseAddr;
  EXPECT_EQ(*chip.ReadMemory(ap + 0x10, 4), chip.ApFlash().Read(0x10, 4));
  ASSERT_TRUE(chip.EraseFlash(ap + 0x10, 4));
  // Erasing 4 bytes at 0x10 turns 0x10..0x13 into 0xFF, while the neighbours at 0x0F and 0x14 keep
  // their pattern values.
  EXPECT_EQ(chip.ApFlash().Read(0x0F, 6), (Bytes{PatternByte(0x0F), 0xFF, 0xFF, 0xFF, 0xFF, PatternByte(0x14)}));
  EXPECT_FALSE(chip.EraseFlash(ap + chip.ApFlash().size() - 1, 2));
  EXPECT_FALSE(chip.EraseFlash(0x1000, 4));
  // A read that runs one byte past the end of the CP flash returns 0xFF for the missing byte
  // instead of failing.
  EXPECT_EQ(chip.CpFlash().Read(chip.CpFlash().size() - 1, 2), (Bytes{PatternByte(chip.CpFlash().size() - 1), 0xFF}));
}

}  // namespace
}  // namespace flash::testing
