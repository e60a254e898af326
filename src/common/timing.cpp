#include "common/timing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/interrupt.h"

namespace flash {
namespace {

// Both never destroyed: a line thread the host left running at exit still sleeps and reads the
// clock while the process's static objects are torn down.
std::shared_ptr<Timing> DefaultTiming() {
  static const auto& real = *new std::shared_ptr<Timing>(std::make_shared<SystemTiming>());
  return real;
}

std::atomic<std::shared_ptr<Timing>>& Current() {
  static auto& current = *new std::atomic<std::shared_ptr<Timing>>(DefaultTiming());
  return current;
}

// Sleeps in short slices so a user interrupt ends a long wait promptly.
void InterruptibleSleep(double seconds) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(
                                      std::chrono::duration<double>(std::max(0.0, seconds)));
  for (;;) {
    ThrowIfInterrupted();
    const auto now = clock::now();
    if (now >= end) return;
    std::this_thread::sleep_for(std::min<clock::duration>(end - now, std::chrono::milliseconds(20)));
  }
}

}  // namespace

double SystemTiming::Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double SystemTiming::WallTime() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void SystemTiming::Sleep(double seconds) { InterruptibleSleep(seconds); }
void SystemTiming::IdleWait(double seconds) { InterruptibleSleep(seconds); }

Timing& GetTiming() {
  // Callers use the reference for one call; a replacement is installed between tests, never
  // while a line runs, and the previous object stays alive with whoever installed it.
  return *Current().load();
}

std::shared_ptr<Timing> SetTiming(std::shared_ptr<Timing> timing) {
  return Current().exchange(timing ? std::move(timing) : DefaultTiming());
}

}  // namespace flash
