// Production lines at once through the host entry point, each on its own thread and its own
// simulated board (behind the port its configuration names), some boards with faults: each
// line ends as its board dictates, the others are untouched, the processed size only grows, a
// second command on a busy line is refused at once and an asynchronous reload with the same
// configuration goes through meanwhile. Built for ThreadSanitizer too, so it stays small.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agentcmd/lpc_constants.h"
#include "common/format.h"
#include "frontend/startup.h"
#include "image/image_head.h"
#include "common/pelisk.h"
#include "common/tarvel.h"
#include "sim/fault_text.h"
#include "sim/flash_board.h"
#include "support/fake_serial_port.h"
#include "support/log_capture.h"
#include "support/pattern_bytes.h"
#include "support/temp_dir.h"
#include "support/virtual_timing.h"

namespace flash::testing {
namespace {

// The process's front end keeps its tool folder (and the digest file a load writes) in a
// folder of the test, never beside the build.
const TempDir& ToolDir() {
  static const TempDir dir;
  return dir;
}
const bool kToolDirSet = [] { return setenv("FLASHTOOL_TOOL_DIR", ToolDir().path().c_str(), 0) == 0; }();

constexpr uint32_t kBlAddr = 0x0;
constexpr uint32_t kSysAddr = 0x20000;

// Every port object the system makes reaches the board named by the device it is opened on.
class BoardsByPort : public SerialPeer {
 public:
  BoardsByPort() {
    previous_ = SetSerialPortFactory([this] {
      auto port = std::make_shared<FakeSerialPort>();
      port->SetPeer(this);
      std::lock_guard lock(mutex_);
      made_.push_back(port);
      return port;
    });
  }
  ~BoardsByPort() override {
    SetSerialPortFactory(previous_);
    for (auto& port : made_) port->SetPeer(nullptr);
  }
  // Wired the usual way: reset and boot asserted while their line is high.
  FlashBoard& Add(const std::string& device) {
    auto& board = boards_[device];
    board = std::make_unique<FlashBoard>(
        BoardMode::App, Board::Wiring{.reset_on_dtr = true, .reset_active = true, .boot_active = true});
    return *board;
  }
  FlashBoard& Board(const std::string& device) { return *boards_.at(device); }

  // The first write to `device` waits, in real time, until Release: its line stays inside its
  // command for as long as the test needs.
  void Hold(const std::string& device) { held_ = device; }
  void WaitHeld() {
    std::unique_lock lock(mutex_);
    gate_.wait(lock, [this] { return holding_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    gate_.notify_all();
  }

  void OnWrite(ByteView data, FakeSerialPort& port) override {
    if (port.port() == held_) {
      std::unique_lock lock(mutex_);
      holding_ = true;
      gate_.notify_all();
      gate_.wait(lock, [this] { return released_; });
    }
    Of(port).OnWrite(data, port);
  }
  void OnPins(bool dtr, bool rts, FakeSerialPort& port) override { Of(port).OnPins(dtr, rts, port); }
  void OnOpen(FakeSerialPort& port) override { Of(port).OnOpen(port); }
  void OnClose(FakeSerialPort& port) override { Of(port).OnClose(port); }
  void OnBaud(int baud, FakeSerialPort& port) override { Of(port).OnBaud(baud, port); }
  void OnFlushInput(FakeSerialPort& port) override { Of(port).OnFlushInput(port); }

 private:
  // The map is complete before any line starts, so the threads only read it.
  SerialPeer& Of(const FakeSerialPort& port) { return *boards_.at(port.port()); }

  std::map<std::string, std::unique_ptr<FlashBoard>> boards_;
  std::string held_;  // set before any line starts
  SerialPortFactory previous_;
  std::mutex mutex_;
  std::condition_variable gate_;
  bool holding_ = false;
  bool released_ = false;
  std::vector<std::shared_ptr<FakeSerialPort>> made_;
};

struct SoakLine {
  const char* word;
  void (*fields)(CmdArgs& cmdargs, const TempDir& files);  // files the command writes go to `files`
  std::string faults;  // the board's fault script
  int64_t expected;    // what the board dictates
  bool burns_all;      // the board's flash then holds the bootloader and the system image
};

void NoFields(CmdArgs&, const TempDir&) {}

class LineSoak : public ::testing::Test {
 protected:
  LineSoak() { pelisk::SetStderrOutput(false); }
  ~LineSoak() override { pelisk::SetStderrOutput(true); }

  std::string Device(size_t line) const { return "/dev/ttySIM" + std::to_string(line); }

  // The images and one line per board, loaded through the entry point.
  void Load(size_t lines) {
    std::string config = Format("[config]\nlinenum = %zu\n", lines);
    for (size_t n = 0; n < lines; ++n) config += Format("line_%zu_com = %s\n", n, Device(n).c_str());
    config += "baud = 115200\nagbaud = 921600\n[control]\nreset = 1\nmsg_waittime = 2\nmax_preamble_cnt = 8\n";
    config += "[agentboot]\nagpath = " + files.Write("agent.bin", PatternBytes(size_t(3000))) + "\n";
    config += Format("[bootloader]\nblpath = %s\nburnaddr = 0x%x\n", files.Write("bl.bin", bl).c_str(), kBlAddr);
    config += Format("[system]\nsyspath = %s\nburnaddr = 0x%x\n", files.Write("sys.bin", sys).c_str(), kSysAddr);
    CmdArgs set;
    set.cfgfile = files.Write("config.ini", ToBytes(config));
    ASSERT_EQ(Run("setcfgfile", set), 0);
    CmdArgs load;
    ASSERT_EQ(Run("loadpara", load), 0);
  }

  int64_t Run(const std::string& word, CmdArgs& cmdargs) {
    frontend::CommandReply reply;
    return frontend::Brennor().dispatch.do_main(word, cmdargs, reply);
  }

  ScopedVirtualTiming timing;
  LogCapture logs;
  TempDir files;
  BoardsByPort boards;
  const Bytes bl = PatternBytes(size_t(6000), uint8_t(11));
  const Bytes sys = PatternBytes(size_t(70000), uint8_t(22));  // over 64 KiB: two parts
};

TEST_F(LineSoak, LinesEndAsTheirBoardsDictateAndLeaveEachOtherAlone) {
  const std::string retried_nack = Format("nack=0x%x", tarvel::CrcCheckError);
  const std::vector<SoakLine> lines = {
      {"burn", NoFields, "", 0, true},
      {"burn", NoFields,
       Format("agent 0x%x 1 %s; agent 0x%x 1 %s", agentcmd::LpcBurnOne, retried_nack.c_str(),
              agentcmd::LpcGetBurnStatus, retried_nack.c_str()),
       0, true},
      {"burnone", [](CmdArgs& c, const TempDir&) { c.imgtype = "system"; }, "", 0, false},
      {"memread",
       [](CmdArgs& c, const TempDir& files) {
         c.memaddr = 0x08000000;
         c.memlen = 0x100;
         c.memrbf = files.File("soak");
       },
       "agent any 1 reset-marker", 0, false},
      {"flasherase",
       [](CmdArgs& c, const TempDir&) {
         c.memaddr = 0x08000000;
         c.memlen = 0x10000;
       },
       "", 0, false},
      {"burn", NoFields, "rom any * silence", tarvel::PreambleNoRspErr, false},
  };
  for (size_t n = 0; n < lines.size(); ++n) ApplyFaultText(lines[n].faults, boards.Add(Device(n)));
  Load(lines.size());
  const int64_t held = int64_t(lines.size()) - 1;
  boards.Hold(Device(size_t(held)));

  std::vector<std::atomic<int64_t>> results(lines.size());
  for (auto& result : results) result.store(-1);
  std::vector<std::thread> threads;
  for (size_t n = 0; n < lines.size(); ++n) {
    threads.emplace_back([&, n] {
      CmdArgs cmdargs;
      cmdargs.lineid = int64_t(n);
      lines[n].fields(cmdargs, files);
      results[n].store(Run(lines[n].word, cmdargs));
    });
  }

  // The sizes of line 0 while it burns; then, with every other line done and the held one
  // inside its command: a second command on it, and the reloads.
  auto& registry = frontend::Brennor().tProductLine;
  std::vector<int64_t> processed;
  while (results[0].load() == -1) processed.push_back(registry.GetLineDldProcSize(0));
  for (size_t n = 0; n + 1 < lines.size(); ++n) threads[n].join();
  boards.WaitHeld();
  EXPECT_EQ(registry.GetLineDldProcSize(0), registry.GetLineDldTotalSize(0));
  // Each image goes with its head.
  EXPECT_EQ(registry.GetLineDldTotalSize(0), int64_t(bl.size() + sys.size() + 2 * ImageHead::kLength));
  CmdArgs again;
  again.lineid = held;
  EXPECT_EQ(Run("burn", again), tarvel::LineBusyError);
  CmdArgs async;
  async.mului_async_load_en = 1;
  EXPECT_EQ(Run("loadpara", async), 0);  // the same configuration: accepted
  EXPECT_EQ(registry.GetLineDldProcSize(0), 0);  // the idle lines start afresh
  CmdArgs plain;
  EXPECT_EQ(Run("loadpara", plain), tarvel::LineBusyError);
  boards.Release();
  threads.back().join();

  for (size_t n = 0; n < lines.size(); ++n) {
    EXPECT_EQ(results[n].load(), lines[n].expected) << "line " << n << " (" << lines[n].word << ")";
    if (!lines[n].burns_all) continue;
    SimChip& chip = boards.Board(Device(n)).chip();
    EXPECT_EQ(chip.ApFlash().Read(kBlAddr, bl.size()), bl) << "line " << n;
    EXPECT_EQ(chip.ApFlash().Read(kSysAddr, sys.size()), sys) << "line " << n;
  }
  EXPECT_TRUE(std::is_sorted(processed.begin(), processed.end()));
  EXPECT_EQ(ReadFileBytes(files.File("soak")).size(), 0x100u);
}

}  // namespace
}  // namespace flash::testing
