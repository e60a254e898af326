// Loading and verifying a 64 MiB image against a bare SHA-256 of the same bytes, with the
// peak heap the load needs. Goals: at most 1.3 times the bare digest, and at most one copy
// of the body plus the head.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "common/args.h"
#include "common/sha.h"
#include "image/image_info.h"
#include "support/temp_dir.h"

namespace {

// Live and peak heap bytes of the whole process, kept by the replaced operator new below.
std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};
constexpr size_t kHeader = 16;  // keeps the block's alignment

void* TrackedAlloc(size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(block) = size;
  const size_t now = live_bytes.fetch_add(size) + size;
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

double Seconds(std::chrono::steady_clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

void BM_LoadImage64MiB(benchmark::State& state) {
  constexpr size_t kBody = size_t(64) << 20;
  flash::testing::TempDir dir;
  flash::Args args;
  {
    flash::Bytes body(kBody);
    for (size_t i = 0; i < kBody; ++i) body[i] = uint8_t(i * 2654435761u >> 24);
    args.bodypath = dir.Write("body.bin", body);
  }
  flash::ImageHead head;
  {
    flash::Bytes body = flash::testing::ReadFileBytes(args.bodypath);
    head.imgbody.SetHashValue(flash::Sha256(body));
  }

  double load_seconds = 0, sha_seconds = 0;
  size_t worst_peak = 0;
  for (auto _ : state) {
    auto info = std::make_shared<flash::ImageInfo>();
    info->InitInfo(args, "system");
    info->SetImghd(head);
    const size_t before = live_bytes.load();
    peak_bytes.store(before);
    const auto start = std::chrono::steady_clock::now();
    const int ret = info->LoadImage(args);
    const auto loaded = std::chrono::steady_clock::now();
    if (ret != 0) state.SkipWithError("LoadImage failed");
    worst_peak = std::max(worst_peak, peak_bytes.load() - before);

    // The bare digest of the same bytes, already in memory.
    const auto body = info->loaded()->BodyBytes();
    const auto sha_start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(flash::Sha256(body));
    const auto sha_end = std::chrono::steady_clock::now();
    load_seconds += Seconds(loaded - start);
    sha_seconds += Seconds(sha_end - sha_start);
    state.SetIterationTime(Seconds(loaded - start));
  }
  state.counters["ratio_vs_sha256"] = load_seconds / sha_seconds;
  state.counters["peak_heap_bytes"] = double(worst_peak);
  state.counters["peak_vs_one_copy"] = double(worst_peak) / double(kBody + flash::ImageHead::kLength);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
}
BENCHMARK(BM_LoadImage64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

void* operator new(size_t size) { return TrackedAlloc(size); }
void* operator new[](size_t size) { return TrackedAlloc(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return TrackedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer) noexcept { TrackedFree(pointer); }
void operator delete[](void* pointer) noexcept { TrackedFree(pointer); }
void operator delete(void* pointer, size_t) noexcept { TrackedFree(pointer); }
void operator delete[](void* pointer, size_t) noexcept { TrackedFree(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { TrackedFree(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { TrackedFree(pointer); }
