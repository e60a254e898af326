#pragma once
// The firmware of the board's normal boot, as far as the tool meets it: it reads text lines at
// its own baud rate and answers a line that holds its reset command with "OK\r\n", then restarts
// the chip into the ROM download mode after the delay the line names ("at+qmrst=delay,200":
// 200 ms). Other text gets no answer; so does text sent at another rate (the board sees garbage).
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/fault_script.h"

namespace flash::testing {

class AtFirmware : public BoardHandler {
 public:
  // The fault script's key for receipts of the reset command. Fault::Silence: the line is lost
  // (no answer, no restart); Fault::Data: these bytes answer instead of "OK\r\n"; ShortFrame,
  // Delay: the answer cut or late; the restart follows as usual in all but the first case.
  static constexpr int kResetCommand = 0x200;

  std::string reset_command = "at+qmrst";
  int baud = 9600;  // 0: any rate
  FaultScript faults;

  // Every whole line read at the right rate, without its line end.
  const std::vector<std::string>& Lines() const { return lines_; }
  // Reset commands acknowledged (the chip then restarts).
  int Resets() const { return resets_; }

  Claim OnInput(ByteView input, Board& board) override;
  void OnModeChange(BoardMode mode, Board& board) override;

  // Milliseconds named after "delay" in `command` (0 when it names none).
  static int DelayMs(const std::string& command);

 private:
  void OnResetCommand(const std::string& line, Board& board);

  std::vector<std::string> lines_;
  int resets_ = 0;
  bool going_down_ = false;  // acknowledged: the firmware ignores the line until the restart
};

}  // namespace flash::testing
