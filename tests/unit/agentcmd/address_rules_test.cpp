/*
 * Table tests of the address checks. They cover which ranges a memory read or write is refused for
 * and which addresses pass the test-magic check. They also cover how a linear address maps to a
 * storage id and offset within flash windows whose sizes change at run time. Each row carries a
 * description that is printed when its expectation fails.
 */
#include "agentcmd/address_rules.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "common/tarvel.h"

namespace flash::agentcmd {
namespace {

constexpr int Refused = tarvel::CmdParaError;

// A case covers the bytes [Addr, Addr + Len).
struct RangeCase {
  const char* what;
  uint64_t Addr;
  uint64_t Len;
  int expected;
};

TEST(RwMemAddrCheck, HoleBoundaries) {
  // These cases bound the first hole as [Start, End): a range whose last byte is Start - 1, or
  // that begins at End, passes, and any overlap is refused.
  const uint64_t Start = 0x00100000, End = 0x00400000;
  // In the last row 0x10 + UINT64_MAX would wrap to 0xF, below every hole, so the check must not
  // rely on a wrapped end.
  const RangeCase cases[] = {
      {"ends exactly at Start", Start - 256, 256, 0},
      {"one byte past Start", Start - 256, 257, Refused},
      {"begins exactly at End", End, 240, 0},
      {"ends exactly at End, from inside", End - 240, 240, Refused},
      {"the whole hole", Start, End - Start, Refused},
      {"runs out of the hole above", End - 256, 512, Refused},
      {"spans the whole hole", Start - 1, End - Start + 2, Refused},
      {"last byte of the hole", End - 1, 1, Refused},
      {"below every hole", 0, 0x100000, 0},
      {"between holes 0 and 1", 0x00400000, 0x44000, 0},
      {"into hole 1", 0x00400000, 0x44001, Refused},
      {"unsorted hole 3, inside", 0x20000000, 16, Refused},
      {"just below hole 3", 0x1FFFFFF0, 16, 0},
      {"window between holes 3 and 2", 0x44000000, 0x180000, 0},
      {"ends exactly at 0xF0000000", 0xF0000000 - 256, 256, 0},
      {"last hole, first byte", 0xF0000000, 1, Refused},
      {"last hole, ends exactly at 2^32", 0x100000000 - 16, 16, Refused},
      {"last hole, top byte", 0xFFFFFFFF, 1, Refused},
      {"past 2^32 without wrapping", 0xFFFFFFFF, 0x10, Refused},
      {"a sum past 2^64 does not wrap", 0x10, UINT64_MAX, Refused},
  };
  for (const RangeCase& c : cases) {
    EXPECT_EQ(RwMemAddrCheck(c.Addr, c.Len), c.expected) << c.what;
  }
}

TEST(RwMemAddrTestMagicCheck, OnlyTheTopAddressByteCounts) {
  // Only the top address byte decides: 0xFFFFFFFF with length 0x1000000 passes although it runs
  // past 2^32, while top bytes 0xFE and 0 are refused.
  const RangeCase cases[] = {
      {"first test address", 0xFF000000, 0, 0},
      {"last test address", 0xFFFFFFFF, 0x1000000, 0},
      {"top byte 0xFE", 0xFE000000, 4, Refused},
      {"zero", 0, 4, Refused},
  };
  for (const RangeCase& c : cases) {
    EXPECT_EQ(RwMemAddrTestMagicCheck(c.Addr, c.Len), c.expected) << c.what;
  }
}

// Puts the flash window sizes back to their defaults after each test.
class StorageAddressing : public ::testing::Test {
 protected:
  void TearDown() override {
    // ConstUpdateFromCfg changes sizes that every later test reads, so they are restored even when
    // a test fails.
    tarvel::ConstUpdateFromCfg(tarvel::DefaultAPFlashMaxSize, tarvel::DefaultCPFlashMaxSize);
  }
};

TEST_F(StorageAddressing, WindowBoundariesFollowSizesChangedAtRunTime) {
  const uint64_t ap = tarvel::APFlashBaseAddr, cp = tarvel::CPFlashBaseAddr;
  // The same table runs with the default sizes and with 0x1000000/0x20000, so a boundary compiled
  // in as a constant would fail the second pass.
  for (const auto& [apSize, cpSize] : {std::pair<uint64_t, uint64_t>{tarvel::DefaultAPFlashMaxSize,
                                                                   tarvel::DefaultCPFlashMaxSize},
                                     {0x1000000, 0x20000}}) {
    tarvel::ConstUpdateFromCfg(apSize, cpSize);
    SCOPED_TRACE(::testing::Message() << std::hex << "AP size 0x" << apSize << ", CP size 0x" << cpSize);
    // The AP-to-CP row starts at the last AP byte, and its end, ap + apSize - 1 + cp - ap - apSize
    // + 2 = cp + 1, puts its last byte at cp. A range touching two windows is legacy.
    const RangeCase cases[] = {
        {"the whole AP window", ap, apSize, tarvel::StorIdApFlash},
        {"AP window plus one byte", ap, apSize + 1, tarvel::StorIdLegacy},
        {"last AP byte", ap + apSize - 1, 1, tarvel::StorIdApFlash},
        {"first byte after the AP window", ap + apSize, 1, tarvel::StorIdLegacy},
        {"one byte below the AP base", ap - 1, 1, tarvel::StorIdLegacy},
        {"the whole CP window", cp, cpSize, tarvel::StorIdCpFlash},
        {"CP window plus one byte", cp, cpSize + 1, tarvel::StorIdLegacy},
        {"from the AP into the CP window", ap + apSize - 1, cp - ap - apSize + 2, tarvel::StorIdLegacy},
        {"address zero", 0, 16, tarvel::StorIdLegacy},
    };
    for (const RangeCase& c : cases) {
      EXPECT_EQ(GetStorIdFromLNA(c.Addr, c.Len), c.expected) << c.what;
    }
  }
}

TEST_F(StorageAddressing, OffsetsInsideEachStorage) {
  const uint64_t ap = tarvel::APFlashBaseAddr, cp = tarvel::CPFlashBaseAddr;
  EXPECT_EQ(GetOffstFromLNA(tarvel::StorIdApFlash, ap), 0);
  EXPECT_EQ(GetOffstFromLNA(tarvel::StorIdApFlash, ap + 0x10000), 0x10000);
  // An address below a window's base gives -1, not a wrapped offset.
  EXPECT_EQ(GetOffstFromLNA(tarvel::StorIdApFlash, ap - 1), -1);
  EXPECT_EQ(GetOffstFromLNA(tarvel::StorIdCpFlash, cp + 5), 5);
  EXPECT_EQ(GetOffstFromLNA(tarvel::StorIdCpFlash, cp - 1), -1);
  // Legacy offsets are the address itself.
  EXPECT_EQ(GetOffstFromLNA(tarvel::StorIdLegacy, 0x12345678), 0x12345678);
  // An unknown storage id gives -1.
  EXPECT_EQ(GetOffstFromLNA(0x7F, ap), -1);
}

TEST_F(StorageAddressing, StorageTextsAndIds) {
  EXPECT_EQ(GetStorStrById(tarvel::StorIdApFlash), tarvel::StorTpStrAp);
  EXPECT_EQ(GetStorStrById(tarvel::StorIdCpFlash), tarvel::StorTpStrCp);
  EXPECT_EQ(GetStorStrById(tarvel::StorIdLegacy), tarvel::StorTpStrLegacy);
  // An unknown id gives empty text.
  EXPECT_EQ(GetStorStrById(0x7F), "");
  EXPECT_EQ(GetStorIdByStr(tarvel::StorTpStrAp), tarvel::StorIdApFlash);
  EXPECT_EQ(GetStorIdByStr(tarvel::StorTpStrCp), tarvel::StorIdCpFlash);
  // The legacy text maps to 0, the same as an unrecognised text such as "AP_FLASH".
  EXPECT_EQ(GetStorIdByStr(tarvel::StorTpStrLegacy), 0);
  EXPECT_EQ(GetStorIdByStr("AP_FLASH"), 0);
}

}  // namespace
}  // namespace flash::agentcmd
