/*
 * Holds a virtual clock that starts at 1000. Each Sleep or IdleWait records its kind, length and
 * start time, then moves the clock forward by that length. Advance moves the clock without
 * recording a wait. Wall time is a stored offset plus virtual time.
 */
#include "support/virtual_timing.h"

#include <algorithm>

namespace flash::testing {

double VirtualTiming::Now() {
  std::lock_guard lock(mutex_);
  return now_;
}

double VirtualTiming::WallTime() {
  std::lock_guard lock(mutex_);
  return wall_offset_ + now_;
}

void VirtualTiming::Record(Kind kind, double seconds) {
  std::lock_guard lock(mutex_);
  waits_.push_back({kind, seconds, now_});
  // A negative wait is recorded as asked but moves time by zero.
  now_ += std::max(0.0, seconds);
}

void VirtualTiming::Sleep(double seconds) { Record(Kind::Sleep, seconds); }
void VirtualTiming::IdleWait(double seconds) { Record(Kind::IdleWait, seconds); }

void VirtualTiming::Advance(double seconds) {
  std::lock_guard lock(mutex_);
  now_ += seconds;
}

void VirtualTiming::SetWallTime(double seconds_since_epoch) {
  std::lock_guard lock(mutex_);
  // Wall time then follows virtual time: with now_ at 1000, SetWallTime(5000) stores 4000, and
  // after Sleep(2) WallTime gives 5002.
  wall_offset_ = seconds_since_epoch - now_;
}

std::vector<VirtualTiming::Wait> VirtualTiming::Waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

std::vector<double> VirtualTiming::Sleeps() const {
  std::lock_guard lock(mutex_);
  std::vector<double> sleeps;
  for (const auto& wait : waits_) {
    if (wait.kind == Kind::Sleep) sleeps.push_back(wait.seconds);
  }
  return sleeps;
}

void VirtualTiming::ClearWaits() {
  std::lock_guard lock(mutex_);
  waits_.clear();
}

ScopedVirtualTiming::ScopedVirtualTiming()
    : timing_(std::make_shared<VirtualTiming>()), previous_(SetTiming(timing_)) {}

ScopedVirtualTiming::~ScopedVirtualTiming() { SetTiming(previous_); }

}  // namespace flash::testing
