#pragma once
// One production line driven against the simulated board: the line object under test, every
// port object it makes wired to the board, an agent program on disk, on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "common/args.h"
#include "frontend/flash_operation.h"
#include "frontend/image_table.h"
#include "image/image_info.h"
#include "serial/serial_port.h"
#include "sim/download_board.h"
#include "sim/sim_agent.h"
#include "support/fake_serial_port.h"
#include "support/log_capture.h"
#include "support/pattern_bytes.h"
#include "support/temp_dir.h"
#include "support/virtual_timing.h"

namespace flash::testing {

// The registry's image lock, shared by all lines.
inline std::mutex& SharedImageLock() {
  static std::mutex lock;
  return lock;
}

class TestLine : public frontend::FlashOperation {
 public:
  explicit TestLine(std::string name = "Thread0") : FlashOperation(std::move(name)) {}
  int GetDetectPara() const override { return detect.load(); }
  std::atomic<int> detect{0};
  std::atomic<int> image_locks{0};

 protected:
  void ImageLock() override {
    SharedImageLock().lock();
    image_locks.fetch_add(1);
  }
  void ImageUnLock() override { SharedImageLock().unlock(); }
};

// Every port object the system makes is a FakeSerialPort with the board behind it.
class BoardPorts {
 public:
  explicit BoardPorts(SerialPeer& board) : board_(board) {
    previous_ = SetSerialPortFactory([this] {
      auto port = std::make_shared<FakeSerialPort>();
      port->SetPeer(&board_);
      std::lock_guard lock(mutex_);
      if (fail_next_opens_ > 0) {
        --fail_next_opens_;
        port->FailOpenAt(1);
      }
      made_.push_back(port);
      return port;
    });
  }
  ~BoardPorts() {
    SetSerialPortFactory(previous_);
    for (auto& port : made_) port->SetPeer(nullptr);
  }
  std::vector<std::shared_ptr<FakeSerialPort>> Made() const {
    std::lock_guard lock(mutex_);
    return made_;
  }
  // The next `count` port objects made refuse to open.
  void FailNextOpens(int count) {
    std::lock_guard lock(mutex_);
    fail_next_opens_ = count;
  }
  int OpenPorts() const {
    int open = 0;
    for (auto& port : Made()) open += port->is_open() ? 1 : 0;
    return open;
  }

 private:
  SerialPeer& board_;
  SerialPortFactory previous_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeSerialPort>> made_;
  int fail_next_opens_ = 0;
};

// The board with the ROM bootloader, the agent's download side and its command side.
struct SimBoard : DownloadBoard {
  explicit SimBoard(BoardMode start) : DownloadBoard(start) { AddHandler(BoardMode::Agent, &agent_cmd); }
  SimAgent agent_cmd;
};

class LineTest : public ::testing::Test {
 protected:
  static constexpr const char* kPortName = "/dev/ttySIM0";

  explicit LineTest(BoardMode start = BoardMode::App) : board(start) {
    pelisk::SetStderrOutput(false);
    Args entry_args;
    entry_args.bodypath = files.Write("agent.bin", PatternBytes(3000));
    agent->InitInfo(entry_args, "agentboot");
    frontend::SetImageTablesForTest({agent}, {});
    args.baud = 115200;
    args.agbaud = 921600;
    args.msg_waittime = 2;
    args.reset = 0;
    LineConfig lines;
    LinePara para;
    para.port = kPortName;
    lines.AddLine(para);
    args.lineconfig = lines;
    args.LineId = 0;
  }
  ~LineTest() override {
    frontend::SetImageTablesForTest({}, {});
    pelisk::SetStderrOutput(true);
  }

  // The line's current port object, as the fake it is.
  FakeSerialPort& Port() { return static_cast<FakeSerialPort&>(*args.ser); }
  std::optional<download::DLDStat> AgentRecord() { return line.tDLDMgr.GetDLDStat(*agent); }

  ScopedVirtualTiming timing;
  LogCapture logs;
  TempDir files;
  SimBoard board;
  BoardPorts ports{board};
  std::shared_ptr<ImageInfo> agent = std::make_shared<ImageInfo>();
  Args args;
  TestLine line;
};

}  // namespace flash::testing
