#include "common/interrupt.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace flash {
namespace {

// Each request adds one; a thread compares against the value it last took.
std::atomic<uint64_t> g_requests{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "RequestInterrupt must be async-signal-safe");

std::atomic<std::shared_ptr<const std::function<bool()>>> g_poller;

thread_local bool t_known = false;
thread_local uint64_t t_taken = 0;
thread_local int t_scope_depth = 0;

// A thread that never looked before counts from now.
uint64_t Taken() {
  if (!t_known) {
    t_taken = g_requests.load();
    t_known = true;
  }
  return t_taken;
}

void TakeAll() {
  t_taken = g_requests.load();
  t_known = true;
}

}  // namespace

void RequestInterrupt() { g_requests.fetch_add(1); }

void ClearInterrupt() { TakeAll(); }

bool InterruptRequested() {
  const uint64_t taken = Taken();
  if (const auto poller = g_poller.load(); poller && (*poller)()) RequestInterrupt();
  return g_requests.load() != taken;
}

void ThrowIfInterrupted() {
  if (!InterruptRequested()) return;
  TakeAll();
  throw UserInterrupt();
}

InterruptScope::InterruptScope() {
  if (t_scope_depth++ == 0) TakeAll();
}

InterruptScope::~InterruptScope() { --t_scope_depth; }

void SetInterruptPoller(std::function<bool()> poller) {
  g_poller.store(poller ? std::make_shared<const std::function<bool()>>(std::move(poller)) : nullptr);
}

}  // namespace flash
