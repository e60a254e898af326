#pragma once
// One production line driven against the simulated board: the line object under test, every
// port object it makes wired to the board, an agent program on disk, on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/args.h"
#include "frontend/flash_operation.h"
#include "frontend/image_table.h"
#include "frontend/module_values.h"
#include "image/image_info.h"
#include "serial/serial_port.h"
#include "line_fixture.h"
#include "sim/flash_board.h"
#include "support/fake_serial_port.h"
#include "support/log_capture.h"
#include "support/pattern_bytes.h"
#include "support/temp_dir.h"
#include "support/virtual_timing.h"

namespace flash::testing {

// What a test's lines share, made by the test itself: image tables, the image lock, the agent
// entry and the top configuration file.
struct LineTables {
  LineTables() : images(log_mgr) {}

  frontend::LineShared Shared() {
    return {images, tImageLock, agimginfo, [this] { return top_cfg_file; }};
  }
  // Rebuilds the tables from `args` (a configuration without a CP system image unless
  // `with_cp_system`) and forgets the agent entry of earlier downloads; gives the agent's entry.
  std::shared_ptr<ImageInfo> Publish(Args args, bool with_cp_system = false) {
    if (!with_cp_system) args.cp_sysskip = 1;
    if (images.InitLoadImgInfo(args) != 0) ADD_FAILURE() << "image tables refused";
    agimginfo.Set(nullptr);
    return images.GetImgInfoByIdx(frontend::imgidx_ag);
  }

  pelisk::LogMgr log_mgr;
  frontend::ImageTable images;
  OwnedLock tImageLock;
  SharedSlot<ImageInfo> agimginfo;
  std::optional<std::string> top_cfg_file;
};

class TestLine : public frontend::FlashOperation {
 public:
  explicit TestLine(LineTables& tables, std::string name = "Thread0")
      : FlashOperation(std::move(name), tables.Shared()) {}
  int GetDetectPara() const override { return detect.load(); }
  std::atomic<int> detect{0};
  // The commands of the line's size snapshots, in order.
  std::vector<std::string> snapshots;

 protected:
  void LineOpSnap(const std::string& op) override { snapshots.push_back(op); }
};

// Every port object the system makes is a FakeSerialPort with the board behind it.
class BoardPorts {
 public:
  explicit BoardPorts(SerialPeer& board) : board_(board) {
    previous_ = SetSerialPortFactory([this] {
      auto port = std::make_shared<FakeSerialPort>();
      port->SetPeer(&board_);
      std::lock_guard lock(mutex_);
      if (!setups_.empty()) {
        if (setups_.front()) setups_.front()(*port);
        setups_.erase(setups_.begin());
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
  // Prepares the port objects made next, in order; an empty step leaves its port as made.
  void PrepareNext(std::vector<std::function<void(FakeSerialPort&)>> setups) {
    std::lock_guard lock(mutex_);
    setups_ = std::move(setups);
  }
  // The next `count` port objects made refuse to open.
  void FailNextOpens(int count) {
    PrepareNext(std::vector<std::function<void(FakeSerialPort&)>>(size_t(count), [](FakeSerialPort& port) {
      port.FailOpenAt(1);
    }));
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
  std::vector<std::function<void(FakeSerialPort&)>> setups_;
};

// The whole board, wired the usual way: reset and boot asserted while their line is high.
struct SimBoard : FlashBoard {
  explicit SimBoard(BoardMode start) : FlashBoard(start, WiringFor(true)) {}
};

class LineTest : public ::testing::Test {
 protected:
  static constexpr const char* kPortName = "/dev/ttySIM0";

  explicit LineTest(BoardMode start = BoardMode::App) : board(start) {
    pelisk::SetStderrOutput(false);
    Args table_args;
    table_args.ag_biname = files.Write("agent.bin", PatternBytes(3000));
    agent = tables.Publish(table_args);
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
  ~LineTest() override { pelisk::SetStderrOutput(true); }

  // The port as a caller leaves it for the agent step: open at the line's rate, pins released.
  void OpenLinePort() {
    args.port = kPortName;
    args.ser = frontend::MakeLinePort(args, args.baud);
    args.ser->set_port(kPortName);
    ASSERT_EQ(line.tLineControl.OpenSer(args), 0);
  }

  // The line's current port object, as the fake it is.
  FakeSerialPort& Port() { return static_cast<FakeSerialPort&>(*args.ser); }
  std::optional<download::DLDStat> AgentRecord() { return line.tDLDMgr.GetDLDStat(*agent); }

  ScopedVirtualTiming timing;
  LogCapture logs;
  TempDir files;
  SimBoard board;
  BoardPorts ports{board};
  LineTables tables;
  std::shared_ptr<ImageInfo> agent;
  Args args;
  TestLine line{tables};
};

}  // namespace flash::testing
