/*
 * Keeps the run-time flash window sizes in one atomic 64-bit word and builds the named constant
 * lists from the header's X-macro tables. Readers unpack both sizes from a single acquire load.
 * ConstUpdateFromCfg checks each configured size against its fixed base. It then merges the
 * accepted sizes into the word with a compare-and-swap loop, and a refused size keeps its current
 * value.
 */
#include "common/tarvel.h"

#include <atomic>

#include "common/args.h"

namespace tarvel {
namespace {

// Both sizes live in one 64-bit word (AP size high, CP size low), so a reader never sees the
// AP size of one update with the CP size of another, and no lock is taken on the read path.
constexpr std::uint64_t PackSizes(std::uint32_t ap_size, std::uint32_t cp_size) {
  // AP 0x400000 and CP 0x100000 pack to 0x0040000000100000.
  return (static_cast<std::uint64_t>(ap_size) << 32) | cp_size;
}

std::atomic<std::uint64_t> flash_sizes{PackSizes(DefaultAPFlashMaxSize, DefaultCPFlashMaxSize)};

bool FitsWindow(std::uint32_t base, std::int64_t size) {
  constexpr std::int64_t kAddressSpace = std::int64_t{1} << 32;
  // Computed in 64 bits so base + size cannot wrap. With the AP base 0x08000000, sizes up to
  // 0xF8000000 pass; a larger, zero or negative size fails.
  return size > 0 && static_cast<std::int64_t>(base) + size <= kAddressSpace;
}

}  // namespace

// Turns each X(name, value) line into a {"name", value} pair, so each list keeps its header
// table's order.
#define TARVEL_LIST_ENTRY(name, value) {#name, value},

namespace {

constexpr std::pair<const char*, int> kResultCodes[] = {TARVEL_RESULT_CODES(TARVEL_LIST_ENTRY)};
constexpr std::pair<const char*, int> kDownloadStates[] = {TARVEL_DOWNLOAD_STATES(TARVEL_LIST_ENTRY)};
constexpr std::pair<const char*, int> kStorageIds[] = {TARVEL_STORAGE_IDS(TARVEL_LIST_ENTRY)};
constexpr std::pair<const char*, const char*> kStorageTypeTexts[] = {TARVEL_STORAGE_TYPE_TEXTS(TARVEL_LIST_ENTRY)};
constexpr std::pair<const char*, int> kPortFilterBits[] = {TARVEL_PORT_FILTER_BITS(TARVEL_LIST_ENTRY)};
constexpr std::pair<const char*, int> kLimits[] = {TARVEL_LIMITS(TARVEL_LIST_ENTRY)};

}  // namespace

NamedInts ResultCodes() { return kResultCodes; }
NamedInts DownloadStates() { return kDownloadStates; }
NamedInts StorageIds() { return kStorageIds; }
NamedTexts StorageTypeTexts() { return kStorageTypeTexts; }
NamedInts PortFilterBits() { return kPortFilterBits; }
NamedInts Limits() { return kLimits; }

#undef TARVEL_LIST_ENTRY

FlashWindows CurrentFlashWindows() {
  const std::uint64_t sizes = flash_sizes.load(std::memory_order_acquire);
  return FlashWindows{APFlashBaseAddr, static_cast<std::uint32_t>(sizes >> 32), CPFlashBaseAddr,
                      static_cast<std::uint32_t>(sizes)};
}

std::uint32_t APFlashMaxSize() { return CurrentFlashWindows().APFlashMaxSize; }
std::uint32_t CPFlashMaxSize() { return CurrentFlashWindows().CPFlashMaxSize; }

int ConstUpdateFromCfg(std::int64_t ap_flash_size, std::int64_t cp_flash_size) {
  const bool take_ap = FitsWindow(APFlashBaseAddr, ap_flash_size);
  const bool take_cp = FitsWindow(CPFlashBaseAddr, cp_flash_size);
  std::uint64_t current = flash_sizes.load(std::memory_order_relaxed);
  std::uint64_t updated = 0;
  // When another update lands between the load and the exchange, current is refreshed and the
  // untaken size is recomputed from it. So a refused size never overwrites a concurrent change.
  do {
    const auto ap_size = take_ap ? static_cast<std::uint32_t>(ap_flash_size) : static_cast<std::uint32_t>(current >> 32);
    const auto cp_size = take_cp ? static_cast<std::uint32_t>(cp_flash_size) : static_cast<std::uint32_t>(current);
    updated = PackSizes(ap_size, cp_size);
  } while (!flash_sizes.compare_exchange_weak(current, updated, std::memory_order_release,
                                              std::memory_order_relaxed));
  // Sizes 0x200000 and 0 return 1: only the AP size is taken.
  return (take_ap ? ApFlashSizeTaken : 0) | (take_cp ? CpFlashSizeTaken : 0);
}

int ConstUpdateFromCfg(const flash::Args& args) {
  return ConstUpdateFromCfg(args.ap_flash_size, args.cp_flash_size);
}

}  // namespace tarvel
