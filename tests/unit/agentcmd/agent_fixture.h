#pragma once
// A line's agent command manager talking to the simulated agent, over a
// FakeSerialPort on virtual time, in a scratch working directory of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "agentcmd/lpc_manage.h"
#include "common/args.h"
#include "common/line_parent.h"
#include "sim/sim_agent.h"
#include "support/fake_serial_port.h"
#include "support/log_capture.h"
#include "support/virtual_timing.h"

namespace flash::testing {

class TestLine : public LineParent {
 public:
  std::string ModName() const override { return "Thread1"; }
  int GetDetectPara() const override { return detect; }
  int detect = 0;
};

class AgentTest : public ::testing::Test {
 protected:
  AgentTest() {
    port->SetPeer(&agent);  // the agent runs already: the line synced with it
    port->open();
    port->set_timeout(1.0);
    port->ClearRecord();
    args.ser = port;
    args.LineId = 1;
    args.agbaud = 115200;
    pelisk::SetStderrOutput(false);  // the capture sees everything; the console need not
  }

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("agentcmd_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }

  void TearDown() override {
    pelisk::SetStderrOutput(true);
    std::filesystem::current_path(previous_dir);
    std::filesystem::remove_all(dir);
  }

  static Bytes FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void WriteFile(const std::filesystem::path& path, ByteView data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  // Commands the agent received intact with this id.
  std::vector<AgentCommand> Received(int command) const {
    std::vector<AgentCommand> found;
    for (const auto& cmd : agent.commands.received) {
      if (cmd.Command == command) found.push_back(cmd);
    }
    return found;
  }

  ScopedVirtualTiming timing;
  LogCapture logs;
  SimAgent agent;
  std::shared_ptr<FakeSerialPort> port = std::make_shared<FakeSerialPort>();
  TestLine line;
  agentcmd::LPCManage manager{line};
  Args args;
  std::filesystem::path dir;
  std::filesystem::path previous_dir;
};

}  // namespace flash::testing
