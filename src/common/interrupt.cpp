#include "common/interrupt.h"

#include <atomic>
#include <mutex>

namespace flash {
namespace {

std::atomic<bool> g_requested{false};
std::mutex g_poller_mutex;
std::function<bool()> g_poller;

}  // namespace

void RequestInterrupt() { g_requested = true; }
void ClearInterrupt() { g_requested = false; }

bool InterruptRequested() {
  if (g_requested) return true;
  std::function<bool()> poller;
  {
    std::lock_guard lock(g_poller_mutex);
    poller = g_poller;
  }
  if (poller && poller()) {
    g_requested = true;
    return true;
  }
  return false;
}

void ThrowIfInterrupted() {
  if (InterruptRequested()) {
    ClearInterrupt();
    throw UserInterrupt();
  }
}

void SetInterruptPoller(std::function<bool()> poller) {
  std::lock_guard lock(g_poller_mutex);
  g_poller = std::move(poller);
}

}  // namespace flash
