#include "common/interrupt.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace flash {
namespace {

// Each request adds one; a thread compares against the count it last took.
std::atomic<uint64_t> g_requests{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "RequestInterrupt must be async-signal-safe");
// The highest count any thread has taken: a request nobody has taken yet is still news to a
// thread that looks for the first time (it may have been asked while that thread worked).
std::atomic<uint64_t> g_taken_by_any{0};

// Never destroyed: a line thread the host left running at exit still looks for interrupts.
std::atomic<std::shared_ptr<const std::function<bool()>>>& Poller() {
  static auto& poller = *new std::atomic<std::shared_ptr<const std::function<bool()>>>();
  return poller;
}

thread_local bool t_known = false;
thread_local uint64_t t_taken = 0;
thread_local int t_scope_depth = 0;

uint64_t Taken() {
  if (!t_known) {
    t_taken = g_taken_by_any.load();
    t_known = true;
  }
  return t_taken;
}

void TakeAll() {
  t_taken = g_requests.load();
  t_known = true;
  uint64_t highest = g_taken_by_any.load();
  while (highest < t_taken && !g_taken_by_any.compare_exchange_weak(highest, t_taken)) {
  }
}

}  // namespace

void RequestInterrupt() { g_requests.fetch_add(1); }

void ClearInterrupt() { TakeAll(); }

bool InterruptRequested() {
  const uint64_t taken = Taken();
  if (const auto poller = Poller().load(); poller && (*poller)()) RequestInterrupt();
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
  Poller().store(poller ? std::make_shared<const std::function<bool()>>(std::move(poller)) : nullptr);
}

}  // namespace flash
