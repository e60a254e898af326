// Reading 16 MiB of AP flash in 64 KB blocks from the simulated agent over FakeSerialPort on
// virtual time: the host's CPU cost per MiB and the memory the read holds (one block at a
// time, not the whole range).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>

#include "agentcmd/agent_trace.h"
#include "agentcmd/lpc_manage.h"
#include "common/args.h"
#include "common/line_parent.h"
#include "common/pelisk.h"
#include "common/tarvel.h"
#include "sim/sim_agent.h"
#include "support/fake_serial_port.h"
#include "support/virtual_timing.h"

namespace {

using namespace flash;
using namespace flash::testing;

// The range read on each iteration, 16 MiB, which is 256 blocks of 64 KB.
constexpr int64_t kReadLen = 16 * 1024 * 1024;

// The smallest LineParent that LPCManage takes: a fixed module name and a detect parameter of 0.
class BenchLine : public LineParent {
 public:
  std::string ModName() const override { return "Thread0"; }
  int GetDetectPara() const override { return 0; }
};

// ru_maxrss is a high-water mark that never falls, so the growth counter only shows memory the
// reads pushed above the peak that setup had already reached.
long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_AgentFlashRead16MiB(benchmark::State& state) {
  const auto windows = tarvel::CurrentFlashWindows();
  // Sets the AP flash maximum to the read length for the run. The value saved in windows is put
  // back after the loop.
  tarvel::ConstUpdateFromCfg(kReadLen, windows.CPFlashMaxSize);
  pelisk::SetStderrOutput(false);
  agentcmd::Trace().SetTraceInfo("0", std::nullopt);  // no raw-data dumps: the protocol's own cost
  ScopedVirtualTiming timing;
  // The process id in the name keeps two runs at once from writing the same file.
  const auto file = std::filesystem::temp_directory_path() / ("agent_flash_read_" + std::to_string(::getpid()));

  SimAgent agent;
  auto port = std::make_shared<FakeSerialPort>();
  port->SetPeer(&agent);
  port->open();
  port->set_timeout(1.0);
  BenchLine line;
  agentcmd::LPCManage manager(line);
  Args args;
  args.ser = port;
  args.memaddr = windows.APFlashBaseAddr;
  args.memlen = kReadLen;
  args.memrbf = file.string();

  // Taken after all setup, so the growth counter covers only the reads.
  const long rss_before = PeakRssKiB();
  double cpu_seconds = 0;
  for (auto _ : state) {
    // The port's record is cleared before each read, so stored traffic from earlier iterations
    // does not count as memory the read holds.
    port->ClearRecord();
    // std::clock counts process CPU time, so the virtual waits of the exchange add nothing.
    const std::clock_t start = std::clock();
    const int result = manager.LPCFlhBlk64KRd(args);
    cpu_seconds += double(std::clock() - start) / CLOCKS_PER_SEC;
    if (result != 0) state.SkipWithError("the flash read failed");
  }
  // For example, 3 iterations give 48 MiB, and the CPU seconds are divided by that.
  const double mib = double(kReadLen) / (1024 * 1024) * double(state.iterations());
  state.counters["cpu_ms_per_MiB"] = 1000 * cpu_seconds / mib;
  state.counters["peak_rss_KiB"] = double(PeakRssKiB());
  state.counters["peak_rss_growth_KiB"] = double(PeakRssKiB() - rss_before);
  // The output file should hold the whole 16 MiB range.
  state.counters["file_MiB"] = double(std::filesystem::file_size(file)) / (1024 * 1024);
  state.SetBytesProcessed(int64_t(state.iterations()) * kReadLen);

  std::filesystem::remove(file);
  tarvel::ConstUpdateFromCfg(windows.APFlashMaxSize, windows.CPFlashMaxSize);
  pelisk::SetStderrOutput(true);
}
BENCHMARK(BM_AgentFlashRead16MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
