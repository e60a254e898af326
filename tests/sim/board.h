#pragma once
// The simulated board behind a FakeSerialPort: its reset and boot pins, the mode it runs in
// (held in reset, normal boot, ROM bootloader, agent) and the protocol handlers of each mode.
// Bytes from the host are gathered and offered to the active mode's handlers in the order
// they were added; the first that claims them takes them. Further protocol sides (the agent
// command protocol, for instance) plug in as handlers of their mode.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_serial_port.h"

namespace flash::testing {

class Board;

enum class BoardMode { Reset, App, Rom, Agent };
const char* BoardModeName(BoardMode mode);

// What a handler says about the bytes at the front of the board's input.
struct Claim {
  enum class Kind { NotMine, NeedMore, Took };
  Kind kind;
  size_t taken = 0;
  static Claim NotMine() { return {Kind::NotMine}; }
  static Claim NeedMore() { return {Kind::NeedMore}; }
  static Claim Took(size_t count) { return {Kind::Took, count}; }
};

class BoardHandler {
 public:
  virtual ~BoardHandler() = default;
  virtual Claim OnInput(ByteView input, Board& board) = 0;
  // The board was reset or changed mode: forget any exchange in progress.
  virtual void OnModeChange(BoardMode /*mode*/, Board& /*board*/) {}
};

class Board : public SerialPeer {
 public:
  // Which modem line drives which pin, and at which level the pin is asserted. By default
  // both pins are asserted low, so a port opened with both lines high leaves the board as is.
  struct Wiring {
    bool reset_on_dtr = true;   // the other line drives the boot pin
    bool reset_active = false;  // reset is held while its line is at this level
    bool boot_active = false;   // the ROM bootloader runs when boot is at this level on release
  };

  Board();
  explicit Board(Wiring wiring);

  // Handlers are not owned and must outlive the board.
  void AddHandler(BoardMode mode, BoardHandler* handler);
  void SetMode(BoardMode mode);
  // The mode the board runs in now, a restart that is due included.
  BoardMode mode() const;
  // The chip restarts into `mode` (through Reset, as a pin reset does), now or `delay_seconds`
  // from now on the Timing clock. A delayed restart takes effect when the host next touches the
  // line (or at Settle()); a pin reset before then cancels it.
  void Restart(BoardMode mode);
  void RestartAfter(double delay_seconds, BoardMode mode);
  bool RestartPending() const { return pending_restart_.has_value(); }
  // Carries out a restart that is due.
  void Settle();

  // For handlers, during OnInput: the port the host wrote to, and answers to the host, now
  // or after a delay.
  FakeSerialPort& port() const;
  void Reply(ByteView data);
  void ReplyAfter(double delay_seconds, ByteView data);
  // The `count`-th host write from now (1: the next) raises a user interrupt on the host's
  // thread, as Ctrl-C would while the host waits in that write.
  void InterruptAtWrite(int count) { interrupt_countdown_ = count; }
  // For long runs: the port forgets each host write once the board has it, so its record
  // does not grow with the data.
  void ForgetHostWrites(bool forget) { forget_writes_ = forget; }
  // CPU time the board spent handling host writes (the device's share of a run).
  double BusySeconds() const { return busy_seconds_; }
  // Bytes that no handler of the mode claimed.
  size_t Unclaimed() const { return unclaimed_; }
  // Mode changes in order, resets included.
  const std::vector<BoardMode>& ModeHistory() const { return history_; }

  // SerialPeer
  void OnWrite(ByteView data, FakeSerialPort& port) override;
  void OnPins(bool dtr, bool rts, FakeSerialPort& port) override;

 private:
  void Dispatch();
  bool HasHandler(BoardMode mode) const;

  struct PendingRestart {
    double at;
    BoardMode mode;
  };

  Wiring wiring_;
  BoardMode mode_ = BoardMode::App;
  bool in_reset_ = false;
  std::optional<PendingRestart> pending_restart_;
  std::vector<std::pair<BoardMode, BoardHandler*>> handlers_;
  Bytes input_;
  size_t unclaimed_ = 0;
  FakeSerialPort* port_ = nullptr;  // the port of the write being handled
  std::vector<BoardMode> history_;
  int interrupt_countdown_ = 0;
  bool forget_writes_ = false;
  double busy_seconds_ = 0;
};

}  // namespace flash::testing
