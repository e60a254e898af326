// One 64 KiB data packet of the step variant: built, written to a FakeSerialPort, its answer
// read back and checked, against a bare CRC-32 of the same 64 KiB in the same run. The frame
// itself needs one CRC-32 pass and one copy of the payload; the counter `ratio_to_crc32`
// shows what the framing costs on top (goal: at most 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <numeric>

#include "canned_answer_port.h"
#include "common/checksum.h"
#include "download/download_constants.h"
#include "download/download_trace.h"
#include "download/protocol_cmd.h"
#include "download/protocol_rsp.h"
#include "support/virtual_timing.h"

namespace {

using namespace flash;
using namespace flash::download;

void BM_DownloadPacket64KiB(benchmark::State& state) {
  testing::ScopedVirtualTiming timing;
  Trace().SetTraceInfo("0", std::string());
  Bytes payload(64 * 1024);
  std::iota(payload.begin(), payload.end(), uint8_t{0});

  ProtocolCmd cmd("Bench");
  cmd.Reset();
  cmd.Command = DownloadDataCmd;
  cmd.Sequence = 7;
  cmd.Lenth = int64_t(payload.size());
  cmd.Data = payload;
  bench::CannedAnswerPort canned(7);
  testing::FakeSerialPort& port = canned.port();
  ProtocolRsp rsp("Bench");

  using clock = std::chrono::steady_clock;
  clock::duration exchange{};
  clock::duration bare_crc{};
  for (auto _ : state) {
    const auto start = clock::now();
    rsp.Reset();
    cmd.Send(port);
    const int result = rsp.RecvRsp(port, cmd);
    benchmark::DoNotOptimize(result == 0 ? rsp.CheckRsp(cmd) : result);
    const auto middle = clock::now();
    benchmark::DoNotOptimize(Crc32(payload));
    const auto end = clock::now();
    exchange += middle - start;
    bare_crc += end - middle;
  }
  state.counters["ratio_to_crc32"] = double(exchange.count()) / double(std::max<int64_t>(1, bare_crc.count()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
}
BENCHMARK(BM_DownloadPacket64KiB);

}  // namespace
