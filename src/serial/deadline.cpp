#include "serial/deadline.h"

#include <algorithm>
#include <cmath>

namespace flash {

Deadline Deadline::After(std::optional<double> seconds) {
  Deadline deadline;
  deadline.start_ = std::chrono::steady_clock::now();
  deadline.limited_ = seconds.has_value() && std::isfinite(*seconds);
  if (deadline.limited_) deadline.seconds_ = *seconds;
  return deadline;
}

double Deadline::Left() const {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  return seconds_ - elapsed.count();
}

bool Deadline::Passed() const { return limited_ && Left() <= 0; }

int Deadline::NextWaitMs(int slice_ms) const {
  if (!limited_) return slice_ms;
  // Clamped while still a double: a limit of weeks does not fit an int of milliseconds.
  return int(std::clamp(std::ceil(Left() * 1000.0), 0.0, double(slice_ms)));
}

double TransferLimit(size_t bytes, int baud) { return 2.0 * double(bytes) * 10.0 / double(baud) + 1.0; }

}  // namespace flash
