// Loading the configuration as a host does ("setcfgfile", then "loadpara": the file read,
// parsed and copied into the active record, the image tables rebuilt, all under tGlobalLock):
// a production line's usual file beside files of the largest size the reader takes, in the
// shapes that give a load the most to do. Goal: every one well under a second, since a burn
// started during a load waits for it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "common/pelisk.h"
#include "frontend/startup.h"
#include "support/config_shapes.h"
#include "support/temp_dir.h"

namespace {

using namespace flash;

// The tool folder of this run (digest file, default files), beside the configuration files.
const testing::TempDir& ToolFolder() {
  static const testing::TempDir folder;
  return folder;
}

// The process's front end, started on the tool folder above, its log off the console.
frontend::FrontEnd& FrontEnd() {
  static frontend::FrontEnd& front_end = []() -> frontend::FrontEnd& {
    setenv("FLASHTOOL_TOOL_DIR", ToolFolder().path().c_str(), 1);
    pelisk::SetStderrOutput(false);
    return frontend::Brennor();
  }();
  return front_end;
}

void BM_LoadPara(benchmark::State& state, const std::string& text) {
  const std::string file = ToolFolder().File("config.ini");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  CmdArgs setcfgfile;
  setcfgfile.cfgfile = file;
  frontend::CommandReply reply;
  if (FrontEnd().dispatch.do_main("setcfgfile", setcfgfile, reply) != 0) state.SkipWithError("setcfgfile failed");
  for (auto _ : state) {
    CmdArgs loadpara;
    if (FrontEnd().dispatch.do_main("loadpara", loadpara, reply) != 0) state.SkipWithError("loadpara failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["file_bytes"] = double(text.size());
}

// The usual file last: a key that a file leaves out keeps the previous load's value, and its
// CP flash would refuse the image lists of the large files.
const bool registered = [] {
  for (const testing::ConfigShape& shape : testing::LargestConfigs()) {
    benchmark::RegisterBenchmark(("BM_LoadPara/1MiB_" + shape.name).c_str(), BM_LoadPara, shape.text)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_LoadPara/typical_4_lines", BM_LoadPara, testing::TypicalConfig(4))
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
