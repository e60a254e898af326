/*
 * Simulates the storage the agent reaches. SparseBytes keeps bytes in 4 KiB pages made on first
 * write and prefilled with PatternByte, so unwritten bytes always read the address pattern.
 * SimFlash puts one SparseBytes behind a size limit. SimChip routes linear addresses: Mapped
 * rejects holes, WindowOf sends ranges lying wholly inside the AP or CP window to that SimFlash,
 * and everything else goes to the RAM store. Memory writes that touch either window are refused,
 * so flash contents change only through the SimFlash objects (erase and program).
 */
#include "sim/agent_chip.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "siblings/cormish.h"
#include "common/tarvel.h"

namespace flash::testing {

// The arithmetic is truncated to 8 bits. For example, addr 0 gives 0x5C and addr 1 gives 0x83 ^
// 0x5C = 0xDF.
uint8_t PatternByte(uint64_t addr) {
  // Differs between neighbouring bytes and between blocks, so a shifted read shows.
  return uint8_t((addr * 131) ^ (addr >> 8) ^ (addr >> 16) ^ 0x5C);
}

Bytes PatternBytes(uint64_t addr, size_t len) {
  Bytes out(len);
  for (size_t i = 0; i < len; ++i) out[i] = PatternByte(addr + i);
  return out;
}

// Only the writing paths call this. A new page is filled with the pattern first, so a partial
// write leaves the rest of the page reading exactly as before.
uint8_t* SparseBytes::PageFor(uint64_t page_index) {
  auto& page = pages_[page_index];
  if (!page) {
    page = std::make_unique<uint8_t[]>(kPage);
    for (uint64_t i = 0; i < kPage; ++i) page[i] = PatternByte(page_index * kPage + i);
  }
  return page.get();
}

void SparseBytes::Write(uint64_t addr, ByteView data) {
  for (size_t done = 0; done < data.size();) {
    const uint64_t at = addr + done;
    // Splits the range at page edges. For example, addr 4090 with 10 bytes copies 6 bytes into
    // page 0, then 4 bytes into page 1.
    const size_t in_page = std::min<size_t>(kPage - at % kPage, data.size() - done);
    std::memcpy(PageFor(at / kPage) + at % kPage, data.data() + done, in_page);
    done += in_page;
  }
}

void SparseBytes::Fill(uint64_t addr, uint64_t len, uint8_t value) {
  for (uint64_t done = 0; done < len;) {
    const uint64_t at = addr + done;
    const uint64_t in_page = std::min<uint64_t>(kPage - at % kPage, len - done);
    std::memset(PageFor(at / kPage) + at % kPage, value, in_page);
    done += in_page;
  }
}

// Reading never creates pages. A missing page is produced from PatternByte, matching what PageFor
// would have stored.
Bytes SparseBytes::Read(uint64_t addr, size_t len) const {
  Bytes out(len);
  for (size_t done = 0; done < len;) {
    const uint64_t at = addr + done;
    const size_t in_page = std::min<size_t>(kPage - at % kPage, len - done);
    const auto page = pages_.find(at / kPage);
    if (page != pages_.end()) {
      std::memcpy(out.data() + done, page->second.get() + at % kPage, in_page);
    } else {
      for (size_t i = 0; i < in_page; ++i) out[done + i] = PatternByte(at + i);
    }
    done += in_page;
  }
  return out;
}

Bytes SimFlash::Read(uint64_t offset, size_t len) const {
  // The output starts as 0xFF and only the part below size_ is read from data_. For example, with
  // size 0x1000, offset 0xFF8 and len 16, the first 8 bytes are stored data and the last 8 are
  // 0xFF.
  Bytes out(len, 0xFF);
  if (offset < size_) {
    const size_t inside = std::min<uint64_t>(len, size_ - offset);
    const Bytes stored = data_.Read(offset, inside);
    std::copy(stored.begin(), stored.end(), out.begin());
  }
  return out;
}

// The windows are copied from tarvel's current windows once, here, so later changes to them do not
// move this chip.
SimChip::SimChip()
    : ap_base_(tarvel::CurrentFlashWindows().APFlashBaseAddr),
      cp_base_(tarvel::CurrentFlashWindows().CPFlashBaseAddr),
      ap_(tarvel::CurrentFlashWindows().APFlashMaxSize),
      cp_(tarvel::CurrentFlashWindows().CPFlashMaxSize) {
  cormish::LPCEFuseRWCell fuses("Board0");
  // Word i gets i * 0x11111111 (word 2 is 0x22222222), which gives words 0 to 15 distinct,
  // recognisable values. efuse keeps the byte form of the record.
  for (size_t i = 0; i < fuses.Words.size(); ++i) fuses.Words[i] = uint32_t(0x11111111 * i);
  efuse = fuses.to_bytes();
}

bool SimChip::Mapped(uint64_t addr, uint64_t len) {
  // The reachable regions of the chip's map, [first, end).
  static constexpr std::array<std::pair<uint64_t, uint64_t>, 6> kRegions = {{
      {0x00000000, 0x00100000},
      {0x00400000, 0x00444000},
      {0x00800000, 0x20000000},
      {0x44000000, 0x44180000},
      {0xE0000000, 0xF0000000},
      {0xFF000000, 0x100000000},  // test area
  }};
  return std::any_of(kRegions.begin(), kRegions.end(), [&](const auto& region) {
    // Comparing len against region.second - addr avoids overflowing addr + len and lets a range
    // end exactly at the region's end. For example, addr 0xFFFF0 passes with len 0x10 but fails
    // with len 0x11.
    return addr >= region.first && addr <= region.second && len <= region.second - addr;
  });
}

std::optional<SimChip::Window> SimChip::WindowOf(uint64_t addr, uint64_t len) const {
  // addr >= base is tested before subtracting so the unsigned offset cannot wrap. The AP window is
  // tried first.
  if (addr >= ap_base_ && ap_.Contains(addr - ap_base_, len)) return Window{ap_base_, tarvel::StorIdApFlash};
  if (addr >= cp_base_ && cp_.Contains(addr - cp_base_, len)) return Window{cp_base_, tarvel::StorIdCpFlash};
  return std::nullopt;
}

bool SimChip::OverlapsFlash(uint64_t addr, uint64_t len) const {
  // True for any overlap at all, unlike WindowOf, which needs the whole range inside. A write that
  // straddles a window edge is therefore refused too.
  const auto overlaps = [&](uint64_t base, uint64_t size) { return addr < base + size && addr + len > base; };
  return overlaps(ap_base_, ap_.size()) || overlaps(cp_base_, cp_.size());
}

std::optional<Bytes> SimChip::ReadMemory(uint64_t addr, size_t len) const {
  if (!Mapped(addr, len)) return std::nullopt;
  // Ranges lying wholly inside a window read from that flash at addr - base. Other mapped ranges
  // read from the RAM store.
  if (const auto window = WindowOf(addr, len)) return FlashById(window->storage_id)->Read(addr - window->base, len);
  return memory_.Read(addr, len);
}

bool SimChip::WriteMemory(uint64_t addr, ByteView data) {
  if (!Mapped(addr, data.size()) || OverlapsFlash(addr, data.size())) return false;
  memory_.Write(addr, data);
  return true;
}

bool SimChip::EraseFlash(uint64_t addr, uint64_t len) {
  // Only WindowOf bounds an erase; Mapped is not consulted.
  const auto window = WindowOf(addr, len);
  if (!window) return false;
  FlashById(window->storage_id)->Erase(addr - window->base, len);
  return true;
}

std::optional<uint32_t> SimChip::FlashOffset(int storage_id, uint32_t burn_address, uint32_t size) const {
  const SimFlash* flash = FlashById(storage_id);
  if (flash == nullptr) return std::nullopt;
  const uint64_t base = storage_id == tarvel::StorIdApFlash ? ap_base_ : cp_base_;
  // An address at or above the window base is taken as linear, a lower one as a flash offset. With
  // base B, B + 0x1000 and 0x1000 both give offset 0x1000, and Contains then checks that `size`
  // bytes fit there.
  const uint64_t offset = burn_address >= base ? burn_address - base : burn_address;
  if (!flash->Contains(offset, size)) return std::nullopt;
  return uint32_t(offset);
}

SimFlash* SimChip::FlashById(int storage_id) {
  // Reuses the const overload. Casting the const away is sound because this overload is reached
  // only through a non-const chip.
  return const_cast<SimFlash*>(std::as_const(*this).FlashById(storage_id));
}

const SimFlash* SimChip::FlashById(int storage_id) const {
  if (storage_id == tarvel::StorIdApFlash) return &ap_;
  if (storage_id == tarvel::StorIdCpFlash) return &cp_;
  return nullptr;
}

}  // namespace flash::testing
