#pragma once
// The agent program on the simulated chip, as the agent-mode handler of the simulated board or
// as the peer of a FakeSerialPort on its own: echoes the sync word, answers agent commands from the chip model, and misbehaves as its fault script says
// (keyed by command id, and by kSyncWordKey for the sync word).
#include <cstddef>
#include <cstdint>
#include <optional>

#include "sim/agent_chip.h"
#include "sim/agent_commands.h"
#include "sim/board.h"
#include "sim/fault_script.h"
#include "support/fake_serial_port.h"

namespace flash::testing {

class SimAgent : public BoardHandler, public SerialPeer {
 public:
  // The fault-script key of the sync word (outside the command ids).
  static constexpr int kSyncWordKey = 0x100;

  SimChip chip;
  AgentCommands commands{chip};
  FaultScript faults;
  // False once a system reset was acknowledged: the chip restarted and the agent is gone.
  bool running = true;
  // Sync words echoed so far.
  int echoes = 0;

  // Takes the agent's part of the front of `input` and answers on `port`: the bytes taken,
  // or nullopt while a command is not whole yet.
  std::optional<size_t> Offer(ByteView input, FakeSerialPort& port);

  // On the board: an acknowledged system reset sends the board to a normal boot.
  Claim OnInput(ByteView input, Board& board) override;
  void OnModeChange(BoardMode mode, Board& board) override;
  // On its own.
  void OnWrite(ByteView data, FakeSerialPort& port) override;

 private:
  size_t SyncWord(FakeSerialPort& port);
  std::optional<size_t> Command(ByteView input, FakeSerialPort& port);

  bool echoed_last_ = false;  // the host sends the word twice per try; the agent echoes once
  Bytes input_;               // bytes not taken yet
};

}  // namespace flash::testing
