/*
 * Implements the fake port. Every host call takes mutex_, checks its injected-fault list by call
 * number, records an Event, and drops the lock before calling the peer, so peer hooks can feed
 * bytes back. Fed bytes pass a drop filter and are kept as timed chunks sorted by arrival. A read
 * takes the bytes that have arrived and otherwise waits. Under the real clock it waits on the
 * condition variable in short slices. Under virtual time it moves time to the next arrival or to
 * its deadline. Closing discards pending input and wakes readers.
 */
#include "support/fake_serial_port.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "common/format.h"
#include "common/interrupt.h"
#include "common/timing.h"

namespace flash::testing {
namespace {

// Any Timing other than SystemTiming counts as virtual time, whose waits must not block on the
// condition variable.
bool RealClockInstalled() { return dynamic_cast<SystemTiming*>(&GetTiming()) != nullptr; }

// Removes the matching entry, so each injected fault fires once.
bool TakeCall(std::vector<int>& calls, int call) {
  const auto found = std::find(calls.begin(), calls.end(), call);
  if (found == calls.end()) return false;
  calls.erase(found);
  return true;
}

// Longest real wait between two looks at the interrupt flag.
constexpr double kInterruptSlice = 0.02;

}  // namespace

FakeSerialPort::FakeSerialPort(std::string name) : name_(std::move(name)) {}

void FakeSerialPort::SetPeer(SerialPeer* peer) {
  std::lock_guard lock(mutex_);
  peer_ = peer;
}

// The drop counters span feeds: the first drop_skip_ bytes pass, then drop_count_ are lost. For
// example, DropNext(2, 1) and a feed of "abcd" keeps "ad". upper_bound places the chunk after any
// with the same arrival time, so equal-time feeds stay in order.
void FakeSerialPort::QueueLocked(double at, ByteView data) {
  Bytes kept;
  kept.reserve(data.size());
  for (uint8_t byte : data) {
    if (drop_skip_ > 0) {
      --drop_skip_;
    } else if (drop_count_ > 0) {
      --drop_count_;
      continue;
    }
    kept.push_back(byte);
  }
  // A feed dropped entirely adds no empty chunk.
  if (kept.empty()) return;
  const auto after = std::upper_bound(input_.begin(), input_.end(), at,
                                      [](double time, const Chunk& chunk) { return time < chunk.at; });
  input_.insert(after, Chunk{at, std::move(kept)});
  // Wakes a read blocked under the real clock.
  arrived_.notify_all();
}

void FakeSerialPort::Feed(ByteView data) {
  const double now = GetTiming().Now();
  std::lock_guard lock(mutex_);
  QueueLocked(now, data);
}

void FakeSerialPort::FeedAfter(double delay_seconds, ByteView data) {
  // A negative delay counts as zero, so the bytes arrive now.
  const double at = GetTiming().Now() + std::max(0.0, delay_seconds);
  std::lock_guard lock(mutex_);
  QueueLocked(at, data);
}

void FakeSerialPort::SetSilent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void FakeSerialPort::SilenceNextWrites(size_t count) {
  std::lock_guard lock(mutex_);
  silence_writes_ = count;
}

void FakeSerialPort::SplitReads(size_t max_bytes) {
  std::lock_guard lock(mutex_);
  split_ = max_bytes;
}

void FakeSerialPort::DropNext(size_t count, size_t skip) {
  std::lock_guard lock(mutex_);
  drop_count_ = count;
  drop_skip_ = skip;
}

void FakeSerialPort::FailOpenAt(int call) {
  std::lock_guard lock(mutex_);
  fail_open_at_.push_back(call);
}

void FakeSerialPort::InterruptOpenAt(int call) {
  std::lock_guard lock(mutex_);
  interrupt_open_at_.push_back(call);
}

void FakeSerialPort::FailWriteAt(int call) {
  std::lock_guard lock(mutex_);
  fail_write_at_.push_back(call);
}

void FakeSerialPort::ShortWriteAt(int call, size_t accepted) {
  std::lock_guard lock(mutex_);
  short_write_at_.emplace_back(call, accepted);
}

void FakeSerialPort::FailPinAt(int call) {
  std::lock_guard lock(mutex_);
  fail_pin_at_.push_back(call);
}

void FakeSerialPort::FailFlushAt(int call) {
  std::lock_guard lock(mutex_);
  fail_flush_at_.push_back(call);
}

void FakeSerialPort::Record(Event event) { events_.push_back(std::move(event)); }

std::vector<FakeSerialPort::Event> FakeSerialPort::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

template <class T>
std::vector<T> FakeSerialPort::EventField(Event::Kind kind, T Event::*field) const {
  std::lock_guard lock(mutex_);
  std::vector<T> values;
  for (const auto& event : events_) {
    if (event.kind == kind) values.push_back(event.*field);
  }
  return values;
}

std::vector<Bytes> FakeSerialPort::Writes() const { return EventField(Event::Kind::Write, &Event::data); }

Bytes FakeSerialPort::Written() const {
  Bytes all;
  for (const auto& write : Writes()) Append(all, write);
  return all;
}

std::vector<FakeSerialPort::PinChange> FakeSerialPort::PinChanges() const {
  return EventField(Event::Kind::Pins, &Event::pins);
}

std::vector<std::optional<double>> FakeSerialPort::Timeouts() const {
  return EventField(Event::Kind::Timeout, &Event::timeout);
}

std::vector<int> FakeSerialPort::Bauds() const { return EventField(Event::Kind::Baud, &Event::baud); }

namespace {
// Counts over the copy Events returns, so no lock is held while counting.
int CountKind(const std::vector<FakeSerialPort::Event>& events, FakeSerialPort::Event::Kind kind) {
  return int(std::count_if(events.begin(), events.end(), [kind](const auto& event) { return event.kind == kind; }));
}
}  // namespace

int FakeSerialPort::OpenCount() const { return CountKind(Events(), Event::Kind::Open); }
int FakeSerialPort::CloseCount() const { return CountKind(Events(), Event::Kind::Close); }
int FakeSerialPort::FlushCount() const { return CountKind(Events(), Event::Kind::Flush); }
int FakeSerialPort::FlushInputCount() const { return CountKind(Events(), Event::Kind::FlushInput); }

size_t FakeSerialPort::Pending() const {
  std::lock_guard lock(mutex_);
  size_t total = 0;
  // Includes chunks not due yet, unlike in_waiting.
  for (const auto& chunk : input_) total += chunk.data.size() - chunk.taken;
  return total;
}

void FakeSerialPort::ClearRecord() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void FakeSerialPort::RequireOpen(const char* operation) const {
  if (!open_) throw SerialError(Format("%s on %s: port not open", operation, name_.c_str()));
}

// Stops at the first chunk not yet due; input_ is sorted by arrival, so no later chunk is due
// either.
size_t FakeSerialPort::ArrivedLocked(double now) const {
  size_t total = 0;
  for (const auto& chunk : input_) {
    if (chunk.at > now) break;
    total += chunk.data.size() - chunk.taken;
  }
  return total;
}

// May take part of a chunk: taken marks the prefix already read, and the chunk is removed only
// once it is used up.
void FakeSerialPort::TakeArrivedLocked(double now, size_t limit, Bytes& out) {
  while (limit > 0 && !input_.empty() && input_.front().at <= now) {
    Chunk& chunk = input_.front();
    const size_t count = std::min(limit, chunk.data.size() - chunk.taken);
    out.insert(out.end(), chunk.data.begin() + long(chunk.taken), chunk.data.begin() + long(chunk.taken + count));
    chunk.taken += count;
    limit -= count;
    if (chunk.taken == chunk.data.size()) input_.pop_front();
  }
}

std::optional<double> FakeSerialPort::NextArrivalLocked() const {
  if (input_.empty()) return std::nullopt;
  return input_.front().at;
}

// The call counts before the fault checks, so a failed or interrupted open still uses up its call
// number. The failure check comes before the interrupt check. The peer sees OnOpen, then the
// current pin levels.
void FakeSerialPort::open() {
  Lock lock(mutex_);
  if (open_) throw SerialError(Format("open %s: port is already open", name_.c_str()));
  ++open_calls_;
  if (TakeCall(fail_open_at_, open_calls_)) {
    throw SerialError(Format("could not open port %s: injected failure of open call %d", name_.c_str(), open_calls_));
  }
  if (TakeCall(interrupt_open_at_, open_calls_)) throw UserInterrupt();
  open_ = true;
  Record({.kind = Event::Kind::Open});
  SerialPeer* peer = peer_;
  const bool dtr = dtr_, rts = rts_;
  // The peer hooks run without the lock, so they can call Feed and the locked accessors without
  // deadlock.
  lock.unlock();
  if (peer) {
    peer->OnOpen(*this);
    peer->OnPins(dtr, rts, *this);
  }
}

void FakeSerialPort::close() {
  Lock lock(mutex_);
  if (!open_) return;
  open_ = false;
  // What the device sent to this session, arrived or still on its way, is gone with it.
  input_.clear();
  Record({.kind = Event::Kind::Close});
  // A read waiting on another thread wakes and then throws from its RequireOpen check.
  arrived_.notify_all();
  SerialPeer* peer = peer_;
  lock.unlock();
  if (peer) peer->OnClose(*this);
}

bool FakeSerialPort::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::string FakeSerialPort::port() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void FakeSerialPort::set_port(const std::string& name) {
  std::lock_guard lock(mutex_);
  name_ = name;
}

int FakeSerialPort::baudrate() const {
  std::lock_guard lock(mutex_);
  return baud_;
}

void FakeSerialPort::set_baudrate(int baud) {
  Lock lock(mutex_);
  baud_ = baud;
  Record({.kind = Event::Kind::Baud, .baud = baud});
  // Only a rate set while the port is open reaches the peer; a rate set before open is recorded,
  // and the peer can read it at open.
  SerialPeer* peer = open_ ? peer_ : nullptr;
  lock.unlock();
  if (peer) peer->OnBaud(baud, *this);
}

std::optional<double> FakeSerialPort::timeout() const {
  std::lock_guard lock(mutex_);
  return timeout_;
}

void FakeSerialPort::set_timeout(std::optional<double> seconds) {
  std::lock_guard lock(mutex_);
  timeout_ = seconds;
  Record({.kind = Event::Kind::Timeout, .timeout = seconds});
}

size_t FakeSerialPort::write(ByteView data) {
  Lock lock(mutex_);
  RequireOpen("write");
  // Failure is checked before any short write, and a failed call records nothing.
  const int call = ++write_calls_;
  if (TakeCall(fail_write_at_, call)) {
    throw SerialError(Format("write to %s failed: injected failure of write call %d", name_.c_str(), call));
  }
  size_t accepted = data.size();
  const auto short_write = std::find_if(short_write_at_.begin(), short_write_at_.end(),
                                        [call](const auto& entry) { return entry.first == call; });
  if (short_write != short_write_at_.end()) {
    accepted = std::min(accepted, short_write->second);
    short_write_at_.erase(short_write);
  }
  // Only the accepted prefix is recorded and delivered. ShortWriteAt(3, 4) with a 10-byte third
  // write records and delivers 4 bytes and returns 4.
  const ByteView sent = data.first(accepted);
  Record({.kind = Event::Kind::Write, .data = Bytes(sent.begin(), sent.end())});
  bool deliver = peer_ != nullptr && !silent_;
  // A count from SilenceNextWrites is used up only by a write that would have been delivered, so
  // writes made while silent or with no peer leave it unchanged.
  if (deliver && silence_writes_ > 0) {
    --silence_writes_;
    deliver = false;
  }
  SerialPeer* peer = peer_;
  lock.unlock();
  if (deliver) peer->OnWrite(sent, *this);
  return accepted;
}

Bytes FakeSerialPort::read(size_t size) {
  Lock lock(mutex_);
  RequireOpen("read");
  // SplitReads caps each read: with split 3, read(10) returns at most 3 bytes.
  const size_t wanted = split_ > 0 ? std::min(size, split_) : size;
  const bool real_clock = RealClockInstalled();
  const double start = GetTiming().Now();
  const double deadline = timeout_ ? start + *timeout_ : std::numeric_limits<double>::infinity();
  // Virtual time may land a hair short of a target after a wait; count the target as reached.
  double reached = start;
  Bytes out;
  for (;;) {
    const double now = std::max(GetTiming().Now(), reached);
    TakeArrivedLocked(now, wanted - out.size(), out);
    // A deadline returns whatever has arrived, possibly fewer bytes than asked or none.
    if (out.size() >= wanted || now >= deadline) return out;

    const std::optional<double> next = NextArrivalLocked();
    double until = deadline;
    // Waits only until the earlier of the next arrival and the deadline, then loops to take what
    // arrived.
    if (next && *next < until) until = *next;
    if (real_clock) {
      // Caps each real wait at kInterruptSlice so the interrupt check runs at least that often,
      // even with no deadline.
      until = std::min(until, now + kInterruptSlice);
      arrived_.wait_for(lock, std::chrono::duration<double>(until - now));
      lock.unlock();
      ThrowIfInterrupted();
      lock.lock();
    } else {
      // Under virtual time no other thread feeds bytes, so a wait with no deadline and no pending
      // arrival could never end.
      if (until == std::numeric_limits<double>::infinity()) {
        throw SerialError(Format("read of %zu bytes from %s would block forever: no time-out and nothing more "
                                 "will arrive",
                                 size, name_.c_str()));
      }
      lock.unlock();
      GetTiming().IdleWait(until - now);
      lock.lock();
      reached = until;
    }
    // The port may have been closed while the lock was dropped.
    RequireOpen("read");
  }
}

void FakeSerialPort::flush() {
  std::lock_guard lock(mutex_);
  RequireOpen("flush");
  ++flush_calls_;
  if (TakeCall(fail_flush_at_, flush_calls_)) {
    throw SerialError(Format("flush %s: injected failure of flush call %d", name_.c_str(), flush_calls_));
  }
  Record({.kind = Event::Kind::Flush});
}

void FakeSerialPort::flushInput() {
  Lock lock(mutex_);
  RequireOpen("flushInput");
  Bytes dropped;
  // Discards only the bytes that have arrived; bytes scheduled for later still arrive after the
  // flush.
  TakeArrivedLocked(GetTiming().Now(), std::numeric_limits<size_t>::max(), dropped);
  Record({.kind = Event::Kind::FlushInput});
  SerialPeer* peer = peer_;
  lock.unlock();
  if (peer) peer->OnFlushInput(*this);
}

size_t FakeSerialPort::in_waiting() {
  const double now = GetTiming().Now();
  std::lock_guard lock(mutex_);
  RequireOpen("in_waiting");
  return ArrivedLocked(now);
}

size_t FakeSerialPort::out_waiting() {
  std::lock_guard lock(mutex_);
  RequireOpen("out_waiting");
  return 0;  // writes reach the peer at once
}

bool FakeSerialPort::dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

bool FakeSerialPort::rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}

void FakeSerialPort::SetPin(bool PinChange::*pin, bool level) {
  Lock lock(mutex_);
  // Both pins share one call counter, so FailPinAt(2) fails the second set_dtr or set_rts call,
  // whichever pin it sets. A failed call leaves the levels unchanged.
  ++pin_calls_;
  if (TakeCall(fail_pin_at_, pin_calls_)) {
    throw SerialError(Format("setting DTR/RTS on %s: injected failure of pin call %d", name_.c_str(), pin_calls_));
  }
  // The levels change even while closed, and the record notes whether the port was open, but the
  // peer hears of a change only while open.
  PinChange levels{dtr_, rts_, open_};
  levels.*pin = level;
  dtr_ = levels.dtr;
  rts_ = levels.rts;
  Record({.kind = Event::Kind::Pins, .pins = levels});
  SerialPeer* peer = open_ ? peer_ : nullptr;
  lock.unlock();
  if (peer) peer->OnPins(levels.dtr, levels.rts, *this);
}

void FakeSerialPort::set_dtr(bool level) { SetPin(&PinChange::dtr, level); }
void FakeSerialPort::set_rts(bool level) { SetPin(&PinChange::rts, level); }

}  // namespace flash::testing
