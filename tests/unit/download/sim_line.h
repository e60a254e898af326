#pragma once
// One production line's download manager wired to the simulated board over a FakeSerialPort,
// on virtual time.
#include "download/dld_manage.h"
#include "sim/download_board.h"
#include "support/fake_line.h"
#include "support/fake_serial_port.h"
#include "support/virtual_timing.h"

namespace flash::testing {

struct SimLine {
  static constexpr double kPortTimeout = 2.0;

  explicit SimLine(BoardMode mode) : board(mode) {
    port.SetPeer(&board);
    port.open();
    port.set_timeout(kPortTimeout);
    port.set_step(mode == BoardMode::Rom ? 0 : 1);
    port.ClearRecord();
    timing->ClearWaits();
  }
  ~SimLine() { port.SetPeer(nullptr); }

  // The board side the port's variant talks to.
  DownloadSide& side() { return board.mode() == BoardMode::Rom ? static_cast<DownloadSide&>(board.rom) : board.agent; }

  ScopedVirtualTiming timing;
  DownloadBoard board;
  FakeSerialPort port;
  FakeLine line{"Thread1", 0};
  download::DLDManage manager{line};
};

}  // namespace flash::testing
