// zlib's CRC-32 over one 64 KiB flash block: the yardstick later checksum benchmarks are
// compared against.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

void BM_ZlibCrc32_64KiB(benchmark::State& state) {
  std::vector<std::uint8_t> block(64 * 1024);
  std::iota(block.begin(), block.end(), std::uint8_t{0});
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0L, block.data(), static_cast<uInt>(block.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(block.size()));
}
BENCHMARK(BM_ZlibCrc32_64KiB);

}  // namespace
