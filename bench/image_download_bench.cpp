// A 16 MiB image downloaded to the simulated agent over FakeSerialPort on virtual time: host
// CPU per MiB, next to the framing's own per-MiB cost measured in the same run (64 KiB data
// packets built, sent, answered and checked, the device answering from a canned frame), and
// the heap the download needs beyond the loaded image. Goals: at most 3 times the framing's
// figure, and no copy of a 64 KiB part (only packet-sized buffers).
#include <benchmark/benchmark.h>

#include <ctime>

#include "canned_answer_port.h"
#include "download/dld_manage.h"
#include "download/download_constants.h"
#include "download/download_trace.h"
#include "download/protocol_cmd.h"
#include "download/protocol_rsp.h"
#include "heap_tracker.h"
#include "sim/download_board.h"
#include "sim/download_codec.h"
#include "support/fake_line.h"
#include "support/test_images.h"
#include "support/virtual_timing.h"

namespace {

using namespace flash;
using namespace flash::download;

constexpr size_t kMiB = size_t(1) << 20;
constexpr size_t kBody = 16 * kMiB;
constexpr size_t kPacket = 64 * 1024;

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// CPU seconds per MiB of the framing alone: 64 KiB data packets, as many as the image holds.
double FramingCpuPerMiB(ByteView body) {
  ProtocolCmd cmd("Bench");
  cmd.Reset();
  cmd.Command = DownloadDataCmd;
  bench::CannedAnswerPort canned(0);
  testing::FakeSerialPort& port = canned.port();
  ProtocolRsp rsp("Bench");
  const double start = CpuSeconds();
  for (size_t offset = 0; offset < body.size(); offset += kPacket) {
    const ByteView packet = body.subspan(offset, std::min(kPacket, body.size() - offset));
    cmd.Lenth = int64_t(packet.size());
    cmd.Data = Bytes(packet.begin(), packet.end());
    rsp.Reset();
    cmd.Send(port);
    if (rsp.RecvRsp(port, cmd) != 0 || rsp.CheckRsp(cmd) != 0) throw std::runtime_error("framing baseline failed");
  }
  const double seconds = CpuSeconds() - start;
  return seconds / (double(body.size()) / double(kMiB));
}

void BM_ImageDownload16MiB(benchmark::State& state) {
  testing::ScopedVirtualTiming timing;
  const pelisk::Level level = pelisk::MinLevel();
  pelisk::SetMinLevel(pelisk::Level::Warning);
  Trace().SetTraceInfo("0", std::string());
  testing::TestImages images;
  const auto image = images.Loaded("system", testing::PatternBytes(kBody));
  const double framing = FramingCpuPerMiB(image->loaded()->BodyBytes());

  testing::FakeLine line("Thread1", 0);
  DLDManage manager(line);
  double host_seconds = 0;
  size_t worst_growth = 0;
  for (auto _ : state) {
    testing::DownloadBoard board(testing::BoardMode::Agent);
    board.agent.buffer_lengths = {uint32_t(state.range(0))};
    board.agent.SetKeepData(false);
    board.ForgetHostWrites(true);
    testing::FakeSerialPort port;
    port.SetPeer(&board);
    port.open();
    port.set_timeout(2.0);
    manager.DLDStatInit(image);

    const size_t before = bench::ResetHeapPeak();
    const double start = CpuSeconds();
    const int ret = manager.TryDownloadForm(port, image, download::DKBIDENTIFIER);
    const double spent = CpuSeconds() - start;
    worst_growth = std::max(worst_growth, bench::HeapPeak() - before);
    port.SetPeer(nullptr);
    if (ret != 0 || !board.agent.Images().back().complete()) state.SkipWithError("download failed");
    // The board's own decoding and checking is the device's work, not the host's.
    host_seconds += spent - board.BusySeconds();
  }
  const double host = host_seconds / double(state.iterations()) / (double(kBody) / double(kMiB));
  state.counters["host_cpu_ms_per_MiB"] = 1000 * host;
  state.counters["framing_cpu_ms_per_MiB"] = 1000 * framing;
  state.counters["ratio_to_framing"] = host / framing;
  state.counters["peak_heap_growth_KiB"] = double(worst_growth) / 1024;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBody));
  pelisk::SetMinLevel(level);
}
BENCHMARK(BM_ImageDownload16MiB)->Arg(0x10000)->Arg(0x2000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
