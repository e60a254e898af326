#include "sim/flash_board.h"

namespace flash::testing {

FlashBoard::FlashBoard(BoardMode start, Wiring wiring) : DownloadBoard(start, wiring) {
  AddHandler(BoardMode::App, &firmware);
  // After the agent's download side, which takes only its own frames.
  AddHandler(BoardMode::Agent, &sim_agent);
  agent.on_image = [this](const AgentDownloadSide::Image& image) {
    sim_agent.commands.ImageArrived(image.image_id, image.burn_address, image.body, image.body_size);
  };
}

}  // namespace flash::testing
