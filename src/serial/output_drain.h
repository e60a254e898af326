#pragma once
// Waiting until written bytes have left the device, with a limit: a USB adapter that stops
// sending must not hold a line for ever, as tcdrain would.
#include <cstddef>
#include <functional>
#include <string>

#include "serial/deadline.h"

namespace flash {

// Returns once `queued` (the bytes the driver still holds) reports none, asking again after
// waits sized to what the queue needs at `baud`. Throws SerialError naming `device` when the
// deadline passes first, UserInterrupt when the user interrupts.
void DrainOutput(const std::function<size_t()>& queued, const Deadline& deadline, int baud,
                 const std::string& device);

}  // namespace flash
