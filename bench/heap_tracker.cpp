/*
 * Replaces the global operator new and operator delete, so that each heap block carries a 16-byte
 * header holding its requested size. Allocation adds that size to a shared atomic live count and
 * raises the peak. Freeing reads the size back from the header and subtracts it. The sized deletes
 * ignore the size they are given and use the header. A benchmark calls ResetHeapPeak before a step
 * and subtracts the value it returns from HeapPeak after the step, which gives the step's peak
 * growth.
 */
#include "heap_tracker.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace flash::bench {
namespace {

std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};
// The header is 16 bytes so that the pointer handed out keeps the alignment of malloc's result.
constexpr size_t kHeader = 16;  // keeps the block's alignment

void* TrackedAlloc(size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(block) = size;
  const size_t now = live_bytes.fetch_add(size) + size;
  // A failed compare-exchange reloads peak. The loop ends once this thread stores now, or once
  // another thread has stored a peak at least as large.
  for (size_t peak = peak_bytes.load(); now > peak && !peak_bytes.compare_exchange_weak(peak, now);) {
  }
  return block + kHeader;
}

void TrackedFree(void* pointer) {
  if (!pointer) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  live_bytes.fetch_sub(*reinterpret_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

size_t HeapLive() { return live_bytes.load(); }
size_t HeapPeak() { return peak_bytes.load(); }
size_t ResetHeapPeak() {
  const size_t now = live_bytes.load();
  peak_bytes.store(now);
  return now;
}

}  // namespace flash::bench

using flash::bench::TrackedAlloc;
using flash::bench::TrackedFree;

void* operator new(size_t size) { return TrackedAlloc(size); }
void* operator new[](size_t size) { return TrackedAlloc(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return TrackedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
// Forwards to the nothrow scalar form, which turns bad_alloc into nullptr.
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer) noexcept { TrackedFree(pointer); }
void operator delete[](void* pointer) noexcept { TrackedFree(pointer); }
void operator delete(void* pointer, size_t) noexcept { TrackedFree(pointer); }
void operator delete[](void* pointer, size_t) noexcept { TrackedFree(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { TrackedFree(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { TrackedFree(pointer); }
