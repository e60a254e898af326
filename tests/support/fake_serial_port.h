#pragma once
// An in-memory serial port with a scripted peer on the other end. It records everything the
// host does to the port and can misbehave on purpose: stay silent, split reads, drop bytes,
// refuse to open, fail or shorten a write.
//
// Time: reads wait through the Timing seam. Under a VirtualTiming a wait costs no real time:
// a read that lacks bytes jumps virtual time to the next FeedAfter arrival or to its
// time-out. Under the real clock a read blocks on a condition variable until a peer on
// another thread feeds enough bytes or the time-out passes. With virtual time the peer
// answers from its hooks (Feed/FeedAfter), never from another thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial_port.h"

namespace flash::testing {

class FakeSerialPort;

// The device behind the port. Hooks run on the host's thread without the port's lock held,
// so they may call Feed/FeedAfter and any accessor of the port.
class SerialPeer {
 public:
  virtual ~SerialPeer() = default;
  // Once per host write call, with the bytes that went out (after a short write: only those).
  virtual void OnWrite(ByteView data, FakeSerialPort& port) = 0;
  // The line levels as the device sees them: on every change while open, and at open.
  virtual void OnPins(bool /*dtr*/, bool /*rts*/, FakeSerialPort& /*port*/) {}
  virtual void OnOpen(FakeSerialPort& /*port*/) {}
  virtual void OnClose(FakeSerialPort& /*port*/) {}
  // A rate set while the port is open (at open the peer can read port.baudrate()).
  virtual void OnBaud(int /*baud*/, FakeSerialPort& /*port*/) {}
  virtual void OnFlushInput(FakeSerialPort& /*port*/) {}
};

class FakeSerialPort : public SerialPort {
 public:
  struct PinChange {
    bool dtr;
    bool rts;
    bool open;  // whether the port was open when the level was set
    bool operator==(const PinChange&) const = default;
  };
  // Everything the host did, in order.
  struct Event {
    enum class Kind { Open, Close, Write, Flush, FlushInput, Pins, Timeout, Baud };
    Kind kind = Kind::Open;
    Bytes data{};                    // Write: the bytes accepted
    PinChange pins{};                // Pins
    std::optional<double> timeout{}; // Timeout
    int baud = 0;                    // Baud
  };

  explicit FakeSerialPort(std::string name = "/dev/ttyFAKE0");

  // The peer is not owned; it must outlive the port or be detached with SetPeer(nullptr).
  void SetPeer(SerialPeer* peer);

  // Bytes from the device: available now, or at virtual time Now() + delay.
  void Feed(ByteView data);
  void Feed(const std::string& text) { Feed(ToBytes(text)); }
  void FeedAfter(double delay_seconds, ByteView data);

  // Faults. Call numbers count from 1 over the port's lifetime.
  void SetSilent(bool silent);          // writes reach no peer: every answer times out
  void SilenceNextWrites(size_t count); // only the next `count` writes go unanswered
  void SplitReads(size_t max_bytes);    // each read returns at most this many (0: no limit)
  void DropNext(size_t count, size_t skip = 0);  // of the bytes fed from now on, let `skip`
                                                 // through, then lose `count`
  void FailOpenAt(int call);            // that open() call throws SerialError
  void InterruptOpenAt(int call);       // that open() call throws UserInterrupt (a host's Ctrl-C)
  void FailWriteAt(int call);           // that write() call throws SerialError
  void ShortWriteAt(int call, size_t accepted);  // that write() takes only `accepted` bytes
  void FailPinAt(int call);             // that set_dtr()/set_rts() call throws SerialError
  void FailFlushAt(int call);           // that flush() call throws SerialError

  // What was recorded.
  std::vector<Event> Events() const;
  std::vector<Bytes> Writes() const;
  Bytes Written() const;  // all writes joined
  std::vector<PinChange> PinChanges() const;
  std::vector<std::optional<double>> Timeouts() const;
  std::vector<int> Bauds() const;
  int OpenCount() const;
  int CloseCount() const;
  int FlushCount() const;
  int FlushInputCount() const;
  size_t Pending() const;  // fed bytes not read yet, arrived or not
  void ClearRecord();

  // SerialPort
  void open() override;
  void close() override;
  bool is_open() const override;
  std::string port() const override;
  void set_port(const std::string& name) override;
  int baudrate() const override;
  void set_baudrate(int baud) override;
  std::optional<double> timeout() const override;
  void set_timeout(std::optional<double> seconds) override;
  size_t write(ByteView data) override;
  Bytes read(size_t size) override;
  void flush() override;
  void flushInput() override;
  size_t in_waiting() override;
  size_t out_waiting() override;
  bool dtr() const override;
  void set_dtr(bool level) override;
  bool rts() const override;
  void set_rts(bool level) override;

 private:
  struct Chunk {
    double at;  // when the bytes arrive
    Bytes data;
    size_t taken = 0;  // bytes already read from the front
  };
  using Lock = std::unique_lock<std::mutex>;

  void RequireOpen(const char* operation) const;  // with mutex_ held
  size_t ArrivedLocked(double now) const;
  void TakeArrivedLocked(double now, size_t limit, Bytes& out);
  std::optional<double> NextArrivalLocked() const;
  void QueueLocked(double at, ByteView data);
  void SetPin(bool PinChange::*pin, bool level);
  void Record(Event event);  // with mutex_ held
  // One field of every recorded event of that kind, in order.
  template <class T>
  std::vector<T> EventField(Event::Kind kind, T Event::*field) const;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  SerialPeer* peer_ = nullptr;

  std::string name_;
  bool open_ = false;
  int baud_ = 115200;
  std::optional<double> timeout_;
  bool dtr_ = true;
  bool rts_ = true;
  std::deque<Chunk> input_;  // ordered by arrival time

  bool silent_ = false;
  size_t silence_writes_ = 0;
  size_t split_ = 0;
  size_t drop_skip_ = 0;
  size_t drop_count_ = 0;
  std::vector<int> fail_open_at_;
  std::vector<int> interrupt_open_at_;
  std::vector<int> fail_write_at_;
  std::vector<std::pair<int, size_t>> short_write_at_;
  std::vector<int> fail_pin_at_;
  std::vector<int> fail_flush_at_;
  int open_calls_ = 0;
  int write_calls_ = 0;
  int pin_calls_ = 0;
  int flush_calls_ = 0;

  std::vector<Event> events_;
};

}  // namespace flash::testing
