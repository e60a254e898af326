#pragma once
// The whole simulated board as a production line meets it: pins, the normal boot's firmware
// (AT reset), the ROM bootloader, and the agent with both its protocols (image download and
// agent commands) on one simulated chip, where an image downloaded after a burn-one trigger
// is burnt into flash. It starts in a normal boot unless told otherwise.
#include "sim/at_firmware.h"
#include "sim/download_board.h"
#include "sim/sim_agent.h"

namespace flash::testing {

class FlashBoard : public DownloadBoard {
 public:
  explicit FlashBoard(BoardMode start = BoardMode::App) : FlashBoard(start, Wiring{}) {}
  FlashBoard(BoardMode start, Wiring wiring);
  // The agent's burn hook points at this board.
  FlashBoard(const FlashBoard&) = delete;
  FlashBoard& operator=(const FlashBoard&) = delete;

  AtFirmware firmware;
  SimAgent sim_agent;
  SimChip& chip() { return sim_agent.chip; }
};

}  // namespace flash::testing
