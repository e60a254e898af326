#pragma once
// A time limit for a wait on the device, counted on the monotonic clock in floating point, so a
// limit of weeks, years or infinity neither overflows nor ends the wait early.
#include <chrono>
#include <cstddef>
#include <optional>

namespace flash {

// The longest single wait on a device, so a user interrupt ends any wait promptly.
constexpr int kWaitSliceMs = 100;

class Deadline {
 public:
  // Ends `seconds` from now; nullopt or a non-finite value never ends.
  static Deadline After(std::optional<double> seconds);

  bool Passed() const;
  // The next wait in milliseconds: at most `slice_ms`, so the caller regains control to check
  // for a user interrupt, and rounded up, so a wait never ends before the deadline.
  int NextWaitMs(int slice_ms) const;

 private:
  double Left() const;  // seconds, meaningful only when `limited_`

  std::chrono::steady_clock::time_point start_;
  double seconds_ = 0;
  bool limited_ = false;
};

// How long `bytes` may take to go out at `baud` bit/s before the device counts as stuck: twice
// the time on the wire (10 bits a byte) plus a second for the driver and the USB latency.
double TransferLimit(size_t bytes, int baud);

}  // namespace flash
