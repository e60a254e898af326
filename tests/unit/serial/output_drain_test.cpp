/*
 * Drives DrainOutput with a callback that reports how many bytes are still queued, and checks the
 * three ways it ends. It returns when the count reaches zero. It throws a SerialError naming the
 * device and the leftover count once a deadline passes. With no deadline, it ends on a user
 * interrupt.
 */
#include "serial/output_drain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "common/interrupt.h"
#include "serial/serial_port.h"

namespace flash {
namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(DrainOutput, EndsWhenTheQueueEmpties) {
  size_t queued = 3;
  // The callback yields 3, 2, 1 and then 0, so the drain returns only after its fourth query finds
  // the queue empty.
  DrainOutput([&] { return queued > 0 ? queued-- : 0; }, Deadline::After(1.0), 3200000, "/dev/ttyUSB0");
  EXPECT_EQ(queued, 0u);
}

TEST(DrainOutput, AQueueThatStopsDrainingFailsAtTheDeadline) {
  const auto start = std::chrono::steady_clock::now();
  try {
    DrainOutput([] { return size_t(40); }, Deadline::After(0.2), 115200, "/dev/ttyUSB0");
    FAIL() << "a stalled queue counted as drained";
  } catch (const SerialError& error) {
    EXPECT_STREQ(error.what(), "flush on /dev/ttyUSB0: 40 bytes still not sent at the time-out (device stalled?)");
  }
  EXPECT_GE(SecondsSince(start), 0.2);
  EXPECT_LT(SecondsSince(start), 0.5);
}

TEST(DrainOutput, WithoutADeadlineAUserInterruptEndsIt) {
  int asked = 0;
  const auto queued = [&asked] {
    if (++asked == 3) RequestInterrupt();
    return asked < 100 ? size_t(40) : size_t(0);  // gives up on the test rather than hanging it
  };
  EXPECT_THROW(DrainOutput(queued, Deadline::After(std::numeric_limits<double>::infinity()), 9600, "/dev/ttyS0"),
               UserInterrupt);
  EXPECT_EQ(asked, 3);
  // Resets the shared interrupt flag so that it cannot end later tests.
  ClearInterrupt();
}

}  // namespace
}  // namespace flash
