#pragma once
// The simulated board with both sides of the download protocol wired in: the ROM bootloader
// and the agent's download side. It starts in the mode given (tests that skip the reset start
// in the ROM or the agent); the agent command side adds itself with AddHandler(Agent, ...).
#include "sim/board.h"
#include "sim/download_side.h"

namespace flash::testing {

class DownloadBoard : public Board {
 public:
  explicit DownloadBoard(BoardMode start = BoardMode::Rom) : DownloadBoard(start, Wiring{}) {}
  DownloadBoard(BoardMode start, Wiring wiring) : Board(wiring) {
    AddHandler(BoardMode::Rom, &rom);
    AddHandler(BoardMode::Agent, &agent);
    SetMode(start);
  }
  RomSide rom;
  AgentDownloadSide agent;
};

}  // namespace flash::testing
