/*
 * Runs the simulated board. Host writes arrive in OnWrite, which first carries out a due delayed
 * restart. Unless the board is held in reset, or in a normal boot with no App handler, OnWrite
 * appends the bytes to input_ and lets Dispatch offer them to the current mode's handlers. OnPins
 * enters and leaves reset and picks ROM or App from the boot pin on release. Every mode change
 * goes through SetMode, which records it and tells every handler. port_ is set only while Dispatch
 * runs, so handlers can answer only from OnInput.
 */
#include "sim/board.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "common/interrupt.h"
#include "common/timing.h"

namespace flash::testing {

const char* BoardModeName(BoardMode mode) {
  switch (mode) {
    case BoardMode::Reset: return "reset";
    case BoardMode::App: return "app";
    case BoardMode::Rom: return "rom";
    case BoardMode::Agent: return "agent";
  }
  return "?";
}

namespace {

// CPU time of this thread alone, so BusySeconds counts the board's own work and not time spent
// waiting.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace

Board::Board() : Board(Wiring{}) {}

Board::Board(Wiring wiring) : wiring_(wiring) {}

void Board::AddHandler(BoardMode mode, BoardHandler* handler) { handlers_.emplace_back(mode, handler); }

void Board::SetMode(BoardMode mode) {
  mode_ = mode;
  history_.push_back(mode);
  // Every handler hears of the change, whatever its mode, so each can drop a half-read exchange.
  for (auto& [handler_mode, handler] : handlers_) handler->OnModeChange(mode, *this);
}

BoardMode Board::mode() const {
  // Reports a due restart's mode before it is carried out; mode_ itself changes only at the next
  // write, pin change or Settle.
  if (pending_restart_ && GetTiming().Now() >= pending_restart_->at) return pending_restart_->mode;
  return mode_;
}

void Board::Restart(BoardMode mode) {
  pending_restart_.reset();
  input_.clear();
  // Passing through Reset lets the history and the handlers see a restart even when the mode stays
  // the same, as with Rom to Rom.
  SetMode(BoardMode::Reset);
  SetMode(mode);
}

void Board::RestartAfter(double delay_seconds, BoardMode mode) {
  pending_restart_ = PendingRestart{GetTiming().Now() + delay_seconds, mode};
}

void Board::Settle() {
  if (pending_restart_ && GetTiming().Now() >= pending_restart_->at) Restart(pending_restart_->mode);
}

bool Board::HasHandler(BoardMode mode) const {
  return std::any_of(handlers_.begin(), handlers_.end(), [&](const auto& entry) { return entry.first == mode; });
}

FakeSerialPort& Board::port() const {
  if (port_ == nullptr) throw std::logic_error("Board::port outside a host write");
  return *port_;
}

void Board::Reply(ByteView data) {
  if (port_ == nullptr) throw std::logic_error("Board::Reply outside a host write");
  port_->Feed(data);
}

void Board::ReplyAfter(double delay_seconds, ByteView data) {
  if (port_ == nullptr) throw std::logic_error("Board::ReplyAfter outside a host write");
  port_->FeedAfter(delay_seconds, data);
}

void Board::OnWrite(ByteView data, FakeSerialPort& port) {
  // The countdown comes first, so the interrupted write never reaches a handler; a count of 1
  // throws on the next write.
  if (interrupt_countdown_ > 0 && --interrupt_countdown_ == 0) throw UserInterrupt();
  const double start = ThreadCpuSeconds();
  if (forget_writes_) port.ClearRecord();
  Settle();
  // A normal boot without firmware of its own (no handler) ignores the line.
  if (!in_reset_ && mode_ != BoardMode::Reset && (mode_ != BoardMode::App || HasHandler(BoardMode::App))) {
    Append(input_, data);
    port_ = &port;
    Dispatch();
    port_ = nullptr;
  }
  busy_seconds_ += ThreadCpuSeconds() - start;
}

void Board::Dispatch() {
  while (!input_.empty()) {
    Claim claim = Claim::NotMine();
    for (auto& [handler_mode, handler] : handlers_) {
      if (handler_mode != mode_) continue;
      claim = handler->OnInput(input_, *this);
      if (claim.kind != Claim::Kind::NotMine) break;
    }
    if (claim.kind == Claim::Kind::NeedMore) return;
    if (claim.kind == Claim::Kind::Took) {
      // taken is clamped to the buffer size, so an overlong claim only empties the buffer.
      input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(std::min(claim.taken, input_.size())));
      continue;
    }
    // Line noise: nobody recognises the byte; drop it and look at the next one.
    input_.erase(input_.begin());
    ++unclaimed_;
  }
}

void Board::OnPins(bool dtr, bool rts, FakeSerialPort& /*port*/) {
  Settle();
  // With the default wiring, DTR low holds reset; on release, RTS low starts the ROM and RTS high
  // the normal boot.
  const bool reset_level = wiring_.reset_on_dtr ? dtr : rts;
  const bool boot_level = wiring_.reset_on_dtr ? rts : dtr;
  const bool held = reset_level == wiring_.reset_active;
  if (held && !in_reset_) {
    in_reset_ = true;
    // A pin reset cancels a delayed restart and drops any half-read input.
    pending_restart_.reset();
    input_.clear();
    SetMode(BoardMode::Reset);
  } else if (!held && in_reset_) {
    in_reset_ = false;
    SetMode(boot_level == wiring_.boot_active ? BoardMode::Rom : BoardMode::App);
  }
}

}  // namespace flash::testing
