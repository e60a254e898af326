#pragma once
// What the simulated agent reaches on the chip: RAM and registers behind a memory map with
// holes, the AP and CP flash, the e-fuses and the burn result of every image.
//
// Never-written memory and flash hold a fixed pattern of the address (PatternByte), so a test
// can predict every byte it reads back without writing it first; erased flash reads 0xFF.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/bytes.h"

namespace flash::testing {

uint8_t PatternByte(uint64_t addr);
Bytes PatternBytes(uint64_t addr, size_t len);

// Bytes over a 64-bit address range, stored in 4 KiB pages made on the first write.
class SparseBytes {
 public:
  void Write(uint64_t addr, ByteView data);
  void Fill(uint64_t addr, uint64_t len, uint8_t value);
  Bytes Read(uint64_t addr, size_t len) const;
  size_t PageCount() const { return pages_.size(); }

 private:
  static constexpr uint64_t kPage = 4096;
  using Page = std::unique_ptr<uint8_t[]>;
  uint8_t* PageFor(uint64_t page_index);
  std::map<uint64_t, Page> pages_;
};

// One flash device: `size` bytes addressed by offset.
class SimFlash {
 public:
  explicit SimFlash(uint32_t size) : size_(size) {}
  uint32_t size() const { return size_; }
  bool Contains(uint64_t offset, uint64_t len) const { return offset <= size_ && len <= size_ - offset; }
  void Erase(uint64_t offset, uint64_t len) { data_.Fill(offset, len, 0xFF); }
  void Program(uint64_t offset, ByteView data) { data_.Write(offset, data); }
  // Bytes past the end of the device read as erased.
  Bytes Read(uint64_t offset, size_t len) const;

 private:
  uint32_t size_;
  SparseBytes data_;
};

// The chip. Flash windows follow tarvel's current windows when the chip is made.
class SimChip {
 public:
  SimChip();

  // True when the whole range lies in one region the agent can reach. The test area (top
  // address byte 0xFF) is reachable although it sits inside the last hole.
  static bool Mapped(uint64_t addr, uint64_t len);

  // The linear address space: RAM and registers, with both flash windows mapped for reading.
  // Nullopt when the range is not reachable.
  std::optional<Bytes> ReadMemory(uint64_t addr, size_t len) const;
  // False when the range is not reachable or lies in a flash window (flash is not RAM).
  bool WriteMemory(uint64_t addr, ByteView data);
  // Erase of a linear flash range that lies wholly inside one window.
  bool EraseFlash(uint64_t addr, uint64_t len);

  SimFlash& ApFlash() { return ap_; }
  SimFlash& CpFlash() { return cp_; }
  // The flash of an agent storage id (StorIdApFlash / StorIdCpFlash), or nullptr.
  SimFlash* FlashById(int storage_id);
  const SimFlash* FlashById(int storage_id) const;

  // The e-fuse record as the agent answers a read (the e-fuse module's byte form).
  Bytes efuse;
  // Scripted burn status per image id: the agent reports it whatever the burn did.
  std::map<uint32_t, uint32_t> burn_status;

  // One image the agent burnt (or failed to burn) after a burn-one trigger.
  struct BurntImage {
    uint32_t image_id = 0;      // as the image's head says
    int storage_id = 0;         // the flash the trigger named
    uint32_t burn_address = 0;  // as the image's head says
    uint32_t offset = 0;        // where the body went in that flash
    uint32_t size = 0;          // body bytes
    uint32_t status = 0;        // 0, or the agent's failure status (agent_commands.h)
    bool programmed = false;    // the body is in the flash (not when the board kept no data)
  };
  std::vector<BurntImage> burnt;
  // Where a body of `size` bytes for `burn_address` lies in the flash, or nullopt when it does
  // not fit. The address may be an offset in the flash or a linear address in its window.
  std::optional<uint32_t> FlashOffset(int storage_id, uint32_t burn_address, uint32_t size) const;

 private:
  struct Window {
    uint64_t base;
    int storage_id;
  };
  // The window holding the whole range.
  std::optional<Window> WindowOf(uint64_t addr, uint64_t len) const;
  bool OverlapsFlash(uint64_t addr, uint64_t len) const;

  uint64_t ap_base_;
  uint64_t cp_base_;
  SimFlash ap_;
  SimFlash cp_;
  SparseBytes memory_;
};

}  // namespace flash::testing
