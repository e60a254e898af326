#pragma once
// A line control on the simulated board: the board sits behind a FakeSerialPort whose pin
// changes are stamped with virtual time, so a test can assert what the board did and when.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/args.h"
#include "common/timing.h"
#include "frontend/line_control.h"
#include "sim/board.h"
#include "support/fake_serial_port.h"
#include "support/log_capture.h"
#include "support/virtual_timing.h"

namespace flash::testing {

// The owning line: a log name, the agent status the reset policy may clear and the top
// configuration file an external reset is told about.
class FakeOwningLine : public frontend::OwningLine {
 public:
  std::string ModName() const override { return "Thread1"; }
  int GetDetectPara() const override { return 0; }
  void SetAgDownloadStatus(int stat) override { agent_status.push_back(stat); }
  std::optional<std::string> TopCfgFile() const override { return top_cfg_file; }
  std::vector<int> agent_status;  // every status set, in order
  std::optional<std::string> top_cfg_file;
};

// The board's pin levels as it saw them, with the virtual time of each change.
struct PinMoment {
  double at;
  bool dtr;
  bool rts;
  bool operator==(const PinMoment&) const = default;
};

// Passes everything on to the board and stamps each pin change.
class StampingPeer : public SerialPeer {
 public:
  explicit StampingPeer(Board& board) : board_(board) {}
  void OnWrite(ByteView data, FakeSerialPort& port) override { board_.OnWrite(data, port); }
  void OnPins(bool dtr, bool rts, FakeSerialPort& port) override {
    moments.push_back({GetTiming().Now(), dtr, rts});
    board_.OnPins(dtr, rts, port);
  }
  std::vector<PinMoment> moments;

 private:
  Board& board_;
};

// The board's wiring for a pin-logic word: under "noreverse" a pin is asserted while its
// line is low, under the other words while it is high (the usual auto-reset circuit).
inline Board::Wiring WiringFor(bool asserted_high) {
  return {.reset_on_dtr = true, .reset_active = asserted_high, .boot_active = asserted_high};
}

class LineControlTest : public ::testing::Test {
 protected:
  explicit LineControlTest(Board::Wiring wiring = WiringFor(true)) : board(wiring), peer(board) {
    port->SetPeer(&peer);
    args.ser = port;
    args.port = port->port();
    args.msg_waittime = 5;
  }
  ~LineControlTest() override { port->SetPeer(nullptr); }

  double Start() const { return start_; }

  ScopedVirtualTiming timing;
  LogCapture log;
  Board board;
  StampingPeer peer;
  std::shared_ptr<FakeSerialPort> port = std::make_shared<FakeSerialPort>("/dev/ttyUSB7");
  Args args;
  FakeOwningLine line;
  frontend::LineControl control{line};

 private:
  double start_ = GetTiming().Now();
};

}  // namespace flash::testing
