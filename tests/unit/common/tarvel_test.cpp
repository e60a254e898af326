/*
 * Checks the protocol constants and the flash-window sizes taken from configuration. The result
 * codes must be distinct and above 1, with 0x70 used only by PreambleNoRspErr. The NACK codes must
 * fit in a byte, there are eight distinct download states, and the storage ids and filter bits
 * must not overlap. ConstUpdateFromCfg replaces the AP and CP window sizes and reports in a bit
 * mask which sizes it accepted. Concurrent readers of CurrentFlashWindows must always see the two
 * sizes from the same update.
 */
#include "common/tarvel.h"

#include "common/args.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(TarvelCodes, AreDistinctAboveOneAndOnlyPreambleNoRspIs0x70) {
  std::set<int> seen;
  for (const auto& [name, value] : tarvel::ResultCodes()) {
    SCOPED_TRACE(name);
    EXPECT_GT(value, 1);
    EXPECT_TRUE(seen.insert(value).second) << "value 0x" << std::hex << value << " used twice";
    // This ties the value 0x70 to the one name in both directions: no other code may use it, and
    // PreambleNoRspErr must have it.
    EXPECT_EQ(value == 0x70, std::string(name) == "PreambleNoRspErr");
  }
  EXPECT_EQ(tarvel::PreambleNoRspErr, 0x70);
}

TEST(TarvelCodes, NackCodesFitTheDevicesErrorByte) {
  for (int code : {tarvel::CrcCheckError, tarvel::CommandIDError, tarvel::LenCrcCheckError}) {
    EXPECT_LE(code, 0xFF);
  }
}

TEST(TarvelStates, DownloadStatesAreDistinct) {
  std::set<int> seen;
  for (const auto& [name, value] : tarvel::DownloadStates()) {
    EXPECT_TRUE(seen.insert(value).second) << name;
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(TarvelStorage, IdsAndTextsAreDistinctAndTheFlashIdsAreNonzeroBytes) {
  for (int id : {tarvel::StorIdApFlash, tarvel::StorIdCpFlash}) {
    EXPECT_GT(id, 0);
    EXPECT_LE(id, 0xFF);
  }
  EXPECT_EQ((std::set<int>{tarvel::StorIdLegacy, tarvel::StorIdApFlash, tarvel::StorIdCpFlash}).size(), 3u);
  EXPECT_EQ((std::set<std::string>{tarvel::StorTpStrLegacy, tarvel::StorTpStrAp, tarvel::StorTpStrCp}).size(), 3u);
}

TEST(TarvelFilters, FilterTypesAreDistinctSingleBits) {
  const int bits[] = {tarvel::FilterTypeEmbedUsb, tarvel::FilterTypeExternCom, tarvel::FilterTypeExplicitCom};
  int mask = 0;
  for (int bit : bits) {
    // has_single_bit rejects zero as well as values with several bits, and the running mask
    // catches two filters sharing a bit.
    EXPECT_TRUE(std::has_single_bit(static_cast<unsigned>(bit))) << bit;
    EXPECT_EQ(mask & bit, 0) << bit;
    mask |= bit;
  }
}

TEST(TarvelLimits, ArePositiveAndTheMagicIsNotEmpty) {
  EXPECT_GT(tarvel::gMaxLineNum, 0);
  EXPECT_GT(tarvel::MaxFilterExplicitCom, 0);
  EXPECT_GT(tarvel::gMaxDldFileNum, 0);
  EXPECT_FALSE(std::string(tarvel::TestProtocolMagic).empty());
}

// Each test leaves the process-wide windows as it found them.
class TarvelFlashWindows : public ::testing::Test {
 protected:
  void TearDown() override {
    // The window sizes are process-wide, so each test restores the defaults for the tests that
    // follow.
    tarvel::ConstUpdateFromCfg(tarvel::DefaultAPFlashMaxSize, tarvel::DefaultCPFlashMaxSize);
  }
};

TEST_F(TarvelFlashWindows, UpdateReportsWhichSizesItTook) {
  struct Case {
    std::int64_t ap, cp;
    int result;
    std::uint32_t ap_after, cp_after;
  };
  // This is the largest AP size that still ends at the top of the 32-bit address space; one byte
  // more must be refused.
  const std::uint32_t ap_room = 0xFFFFFFFFu - tarvel::APFlashBaseAddr + 1;  // up to 2^32
  // The result is 1 when the AP size is taken, 2 for the CP size and 3 for both. A 0 or -1 size is
  // refused and that window keeps its default, for example {0x800000, 0} gives 1 with the CP
  // default kept.
  const Case cases[] = {
      {0x800000, 0x200000, 3, 0x800000, 0x200000},
      {0x800000, 0, 1, 0x800000, tarvel::DefaultCPFlashMaxSize},
      {-1, 0x200000, 2, tarvel::DefaultAPFlashMaxSize, 0x200000},
      // 0xFFFFFFFF (a configured -1) would run the window past the address space.
      {0, 0xFFFFFFFF, 0, tarvel::DefaultAPFlashMaxSize, tarvel::DefaultCPFlashMaxSize},
      {ap_room, 1, 3, ap_room, 1},
      {std::int64_t{ap_room} + 1, 0, 0, tarvel::DefaultAPFlashMaxSize, tarvel::DefaultCPFlashMaxSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "ap 0x" << c.ap << " cp 0x" << c.cp);
    // Resetting before each case keeps a size accepted by the previous case from showing up as
    // this case's "after" value.
    tarvel::ConstUpdateFromCfg(tarvel::DefaultAPFlashMaxSize, tarvel::DefaultCPFlashMaxSize);
    EXPECT_EQ(tarvel::ConstUpdateFromCfg(c.ap, c.cp), c.result);
    const auto windows = tarvel::CurrentFlashWindows();
    EXPECT_EQ(windows.APFlashBaseAddr, tarvel::APFlashBaseAddr);
    EXPECT_EQ(windows.CPFlashBaseAddr, tarvel::CPFlashBaseAddr);
    EXPECT_EQ(windows.APFlashMaxSize, c.ap_after);
    EXPECT_EQ(windows.CPFlashMaxSize, c.cp_after);
    EXPECT_EQ(tarvel::APFlashMaxSize(), c.ap_after);
    EXPECT_EQ(tarvel::CPFlashMaxSize(), c.cp_after);
  }
}

TEST_F(TarvelFlashWindows, TakesTheSizesOfAParameterRecord) {
  flash::Args args;
  args.ap_flash_size = 0x800000;
  args.cp_flash_size = -1;
  // With a CP size of -1, only the AP size is accepted, so the overload taking an argument record
  // reports the AP bit alone.
  EXPECT_EQ(tarvel::ConstUpdateFromCfg(args), tarvel::ApFlashSizeTaken);
  EXPECT_EQ(tarvel::APFlashMaxSize(), 0x800000u);
  EXPECT_EQ(tarvel::CPFlashMaxSize(), tarvel::DefaultCPFlashMaxSize);
}

TEST_F(TarvelFlashWindows, ReadersNeverSeeHalfAnUpdate) {
  // The writer alternates between two configurations; a reader must always see one of them
  // whole, never the AP size of one with the CP size of the other.
  constexpr std::uint32_t kSmall = 0x10000, kLarge = 0x800000;
  tarvel::ConstUpdateFromCfg(kSmall, kSmall * 2);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> running{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      ++running;
      while (!stop.load()) {
        const auto windows = tarvel::CurrentFlashWindows();
        // Every update writes a CP size twice the AP size, so any other ratio means a reader mixed
        // two updates.
        if (windows.CPFlashMaxSize != windows.APFlashMaxSize * 2) ++torn;
      }
    });
  }
  while (running.load() < 4) std::this_thread::yield();
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t size = (i % 2) ? kLarge : kSmall;
    // The last pass has i = 19999, which is odd, so the final size is kLarge, as checked below.
    tarvel::ConstUpdateFromCfg(size, size * 2);
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(tarvel::APFlashMaxSize(), kLarge);  // the last update won
}

}  // namespace
