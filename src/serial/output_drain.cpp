#include "serial/output_drain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "common/format.h"
#include "common/interrupt.h"
#include "serial/serial_port.h"

namespace flash {

void DrainOutput(const std::function<size_t()>& queued, const Deadline& deadline, int baud,
                 const std::string& device) {
  for (;;) {
    const size_t left = queued();
    if (left == 0) return;
    if (deadline.Passed()) {
      throw SerialError(
          Format("flush on %s: %zu bytes still not sent at the time-out (device stalled?)", device.c_str(), left));
    }
    ThrowIfInterrupted();
    // A real wait on the device (the queue has no wake-up), as long as the bytes need on the wire.
    const double wire_ms = std::ceil(double(left) * 10'000.0 / double(baud));
    const int slice_ms = int(std::clamp(wire_ms, 1.0, double(kWaitSliceMs)));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, deadline.NextWaitMs(slice_ms))));
  }
}

}  // namespace flash
