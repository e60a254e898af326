/*
 * Reads host bytes as text lines at the firmware's baud rate and records each whole line. The
 * first line holding the reset command after a mode change is answered (as the fault script
 * allows) and counted, and a restart into ROM mode is scheduled after the delay the line names.
 * going_down_ then keeps later lines from triggering again until OnModeChange clears it at the
 * restart.
 */
#include "sim/at_firmware.h"

#include <algorithm>
#include <cctype>

namespace flash::testing {
namespace {

// A line longer than this without a line end is noise; the firmware drops it.
constexpr size_t kMaxLine = 512;

const Bytes kOk = ToBytes("OK\r\n");

}  // namespace

int AtFirmware::DelayMs(const std::string& command) {
  const size_t word = command.find("delay");
  if (word == std::string::npos) return 0;
  // Skips the five letters of "delay", then any non-digits, so "at+qmrst=delay,200" gives 200;
  // digits stop being added once ms reaches 1000000.
  size_t at = word + 5;
  while (at < command.size() && !std::isdigit(static_cast<unsigned char>(command[at]))) ++at;
  int ms = 0;
  for (; at < command.size() && std::isdigit(static_cast<unsigned char>(command[at])) && ms < 1000000; ++at) {
    ms = ms * 10 + (command[at] - '0');
  }
  return ms;
}

Claim AtFirmware::OnInput(ByteView input, Board& board) {
  // At another rate all pending bytes are taken and dropped unrecorded, as garbage would be.
  if (baud != 0 && board.port().baudrate() != baud) return Claim::Took(input.size());
  const auto end = std::find(input.begin(), input.end(), uint8_t('\n'));
  // Without a line end the bytes wait for more, unless over kMaxLine are pending; then all of them
  // are dropped.
  if (end == input.end()) return input.size() > kMaxLine ? Claim::Took(input.size()) : Claim::NeedMore();
  const size_t length = size_t(end - input.begin()) + 1;
  std::string line(input.begin(), end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  lines_.push_back(line);
  if (!going_down_ && line.find(reset_command) != std::string::npos) OnResetCommand(line, board);
  return Claim::Took(length);
}

void AtFirmware::OnResetCommand(const std::string& line, Board& board) {
  const auto fault = faults.Take(kResetCommand);
  // A silent fault loses the line: no answer, no reset counted, no restart, and going_down_ stays
  // false so a repeated command can still trigger.
  if (fault && fault->silent) return;
  Bytes answer = fault && fault->data ? *fault->data : kOk;
  Deliver(board.port(), ShapeAnswer(std::move(answer), fault), fault);
  ++resets_;
  going_down_ = true;
  board.RestartAfter(DelayMs(line.substr(line.find(reset_command))) / 1000.0, BoardMode::Rom);
}

void AtFirmware::OnModeChange(BoardMode /*mode*/, Board& /*board*/) { going_down_ = false; }

}  // namespace flash::testing
