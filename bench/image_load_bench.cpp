// Loading and verifying a 64 MiB image against a bare SHA-256 of the same bytes, with the
// peak heap the load needs. Goals: at most 1.3 times the bare digest, and at most one copy
// of the body plus the head.
#include <benchmark/benchmark.h>

#include <chrono>

#include "common/args.h"
#include "common/sha.h"
#include "heap_tracker.h"
#include "image/image_info.h"
#include "support/temp_dir.h"

namespace {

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
    const size_t before = flash::bench::ResetHeapPeak();
    const auto start = std::chrono::steady_clock::now();
    const int ret = info->LoadImage(args);
    const auto loaded = std::chrono::steady_clock::now();
    if (ret != 0) state.SkipWithError("LoadImage failed");
    worst_peak = std::max(worst_peak, flash::bench::HeapPeak() - before);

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
