// flashsim as the line tool meets it: boards on ptys opened through the tool's own serial
// port, a burn into the simulated flash, the reset helper, the pacing, and the report. Real
// time and a child process: the waits are short and the time-outs generous.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "agentcmd/lpc_manage.h"
#include "agentcmd/payload_cells.h"
#include "common/sha.h"
#include "common/trace_switches.h"
#include "download/dld_manage.h"
#include "download/download_constants.h"
#include "serial/posix_serial_port.h"
#include "support/fake_line.h"
#include "support/pattern_bytes.h"
#include "support/temp_dir.h"
#include "support/test_images.h"

extern char** environ;

namespace flash::testing {
namespace {

std::string FlashsimPath() { return (std::filesystem::canonical("/proc/self/exe").parent_path() / "flashsim").string(); }

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs flashsim with `args`; gives its pid.
pid_t Spawn(std::vector<std::string> args) {
  args.insert(args.begin(), FlashsimPath());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// One flashsim run in a scratch folder, stopped with SIGTERM at the end of the test.
class Flashsim : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> args) {
    for (const char* option : {"--ports-file", "ports.json", "--report", "report.json", "--control-dir", "ctl"}) {
      const std::string text = option;
      args.push_back(text.rfind("--", 0) == 0 ? text : dir.File(text));
    }
    pid = Spawn(args);
    ASSERT_GT(pid, 0);
    const std::string ports_file = dir.File("ports.json");
    for (int i = 0; i < 500 && !std::filesystem::exists(ports_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string text = FileText(ports_file);
    // {"ports": ["/dev/pts/3", ...], ...}
    for (size_t at = text.find("/dev/"); at != std::string::npos; at = text.find("/dev/", at + 1)) {
      ports.push_back(text.substr(at, text.find('"', at) - at));
    }
    ASSERT_FALSE(ports.empty()) << text;
  }
  // Stops flashsim and gives its final report.
  std::string Stop() {
    kill(pid, SIGTERM);
    EXPECT_EQ(ExitCode(pid), 0);
    pid = -1;
    return FileText(dir.File("report.json"));
  }
  int Reset(const std::string& port) {
    const pid_t helper = Spawn({"reset", "--portnum", port, "--cfgfile", dir.File("config.ini"), "--control-dir",
                                dir.File("ctl")});
    return ExitCode(helper);
  }
  std::shared_ptr<PosixSerialPort> Open(const std::string& port, int baud) {
    auto serial = std::make_shared<PosixSerialPort>(port, baud, 1.0);
    serial->open();
    return serial;
  }
  ~Flashsim() override {
    if (pid > 0) {
      kill(pid, SIGTERM);
      ExitCode(pid);
    }
  }

  TempDir dir;
  pid_t pid = -1;
  std::vector<std::string> ports;
};

const Bytes kRomPreamble = {0x00, 0xD3, 0x02, 0x2B};

TEST_F(Flashsim, BurntImageResetAndReport) {
  ASSERT_NO_FATAL_FAILURE(Start({"--boards", "2", "--start", "agent", "--flash-dir", dir.path().string()}));
  ASSERT_EQ(ports.size(), 2u);

  // Board 0: the agent runs; burn one image the way a line does.
  TestImages images;
  const Bytes body = PatternBytes(20000, 9);
  auto image = images.Loaded("system", body, TestImages::Options().BurnAddr(0x20000));
  FakeLine line{"Thread1", 0};
  download::DLDManage dld{line};
  agentcmd::LPCManage lpc{line};
  Args args;
  args.ser = Open(ports[0], 115200);
  args.imgid = download::DKBIDENTIFIER;
  ASSERT_EQ(lpc.LPCSyncProcess(args), 0);
  ASSERT_EQ(lpc.LPCBurnOneTrig(args), 0);
  ASSERT_EQ(dld.DLDPreSync(*args.ser), 0);
  ASSERT_EQ(dld.TryDownloadForm(*args.ser, image, download::DKBIDENTIFIER), 0);
  EXPECT_EQ(lpc.LPCGetBurnStat(args), 0);
  args.ser->close();

  // Board 1: the agent does not answer the ROM's preamble; the reset helper starts the ROM.
  auto rom = Open(ports[1], 115200);
  rom->write(kRomPreamble);
  EXPECT_TRUE(rom->read(4).empty());
  rom->close();
  EXPECT_EQ(Reset(ports[1]), 0);
  rom = Open(ports[1], 115200);  // reopened: its exclusive claim ended with the close
  rom->write(kRomPreamble);
  rom->write(kRomPreamble);
  EXPECT_EQ(rom->read(4), kRomPreamble);
  rom->close();
  EXPECT_EQ(Reset("/dev/pts/no-such-port"), 1);

  const std::string report = Stop();
  EXPECT_NE(report.find("\"port\": \"" + ports[0] + "\", \"mode\": \"agent\", \"resets\": 0"), std::string::npos)
      << report;
  EXPECT_NE(report.find("\"port\": \"" + ports[1] + "\", \"mode\": \"rom\", \"resets\": 1"), std::string::npos)
      << report;
  EXPECT_NE(report.find("\"burn_address\": 131072, \"offset\": 131072, \"size\": 20000, \"status\": 0"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\"sha256\": \"" + HexText(Sha256(body)) + "\""), std::string::npos) << report;
  // Board 0 timed its answers during the burn and the host's quick turns after them.
  for (const char* gaps : {"answer_lag", "turnaround"}) {
    std::smatch found;
    ASSERT_TRUE(std::regex_search(report, found,
                                  std::regex(std::string("\"") + gaps + R"(": \{"count": (\d+), "seconds": ([0-9.]+)\})")))
        << report;
    EXPECT_GE(std::stoul(found[1]), 8u) << gaps << " in " << report;
    EXPECT_LT(std::stod(found[2]), 0.010 * std::stod(found[1])) << gaps << " in " << report;
  }
  EXPECT_EQ(ReadFileBytes(dir.File("board0-image0.bin")), ReadFileBytes(image->bodypath()));
}

TEST_F(Flashsim, PacingAndTheFirmwaresRate) {
  ASSERT_NO_FATAL_FAILURE(Start({"--throttle", "--rom-baud", "2400", "--faults", "0=at reset 1 silence"}));
  // The firmware hears the AT text only at its rate; it answers, then the ROM runs.
  const Bytes command = ToBytes("at+qmrst=delay,100\r\n");
  auto line = Open(ports[0], 115200);
  line->write(command);
  EXPECT_TRUE(line->read(4).empty());
  line->set_baudrate(9600);
  line->write(command);  // the first receipt: lost as the fault script says
  EXPECT_TRUE(line->read(4).empty());
  line->write(command);
  EXPECT_EQ(line->read(4), ToBytes("OK\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // The ROM at 2400 bit/s: the first word's 4 bytes in, then its echo's 4 bytes back, take
  // 33 ms on the wire (the second word goes in while the echo comes back).
  line->set_baudrate(2400);
  const auto start = std::chrono::steady_clock::now();
  line->write(kRomPreamble);
  line->write(kRomPreamble);
  EXPECT_EQ(line->read(4), kRomPreamble);
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.033);
  line->close();
  // The report counts what crossed at each rate: the three AT texts and the answer at 9600
  // (the first text too: the line runs at the firmware's rate), the two words and the echo at 2400.
  const std::string report = Stop();
  EXPECT_NE(report.find("\"mode\": \"rom\""), std::string::npos);
  EXPECT_NE(report.find("\"wire\": [{\"baud\": 2400, \"to_board\": 8, \"to_host\": 4}, "
                        "{\"baud\": 9600, \"to_board\": 60, \"to_host\": 4}]"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace flash::testing
