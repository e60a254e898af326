#include "sim/flash_board.h"

namespace flash::testing {

FlashBoard::FlashBoard(BoardMode start, Wiring wiring) : DownloadBoard(start, wiring) {
  AddHandler(BoardMode::App, &firmware);
  // After the agent's download side, which takes only its own frames.
  AddHandler(BoardMode::Agent, &sim_agent);
}

}  // namespace flash::testing
