#pragma once
// One direction of a serial line at a bit rate: each byte arrives only after its wire time
// (10 bits: start, 8 data, stop) behind the bytes sent before it. A rate of 0 is no pacing.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "common/bytes.h"

namespace flash::testing {

class WirePacing {
 public:
  // Bytes put on the line at `now` (seconds), sent at `baud` bit/s.
  void Push(ByteView data, double now, int baud);
  // The bytes that have arrived by `now`, in order.
  Bytes TakeDue(double now);
  // When the next byte arrives, or nullopt when nothing is on the line.
  std::optional<double> NextDue() const;
  void Clear();
  // When the last byte TakeDue gave arrived (its wire time ended); nullopt before the first.
  std::optional<double> LastArrival() const { return last_arrival_; }
  // The bytes that have crossed the line so far, by the rate they crossed at (0: unpaced).
  const std::map<int, uint64_t>& Carried() const { return carried_; }

 private:
  struct Chunk {
    Bytes data;
    double start;     // when the first byte's wire time begins
    double per_byte;  // seconds on the wire per byte
    int baud;
    size_t taken = 0;
    size_t ArrivedBy(double now) const;
  };
  std::deque<Chunk> chunks_;
  double line_free_ = 0;  // when the last byte put on the line has arrived
  std::map<int, uint64_t> carried_;
  std::optional<double> last_arrival_;
};

}  // namespace flash::testing
