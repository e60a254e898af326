/*
 * Checks a lock that remembers its holder. A release by a thread that does not hold it, or of a
 * lock nobody holds, throws std::runtime_error and leaves the state unchanged. A thread blocked in
 * lock() gets the lock once the holder releases it. The helpers run steps on a second thread and
 * turn a release into its refusal text.
 */
#include "common/owned_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace flash {
namespace {

using namespace std::chrono_literals;

// Runs `step` on a thread of its own and waits for it, boundedly.
template <class Step>
auto OnOtherThread(Step step) {
  auto done = std::async(std::launch::async, step);
  // The wait is bounded only for reporting; get() still blocks until the step returns.
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready) << "the other thread hung";
  return done.get();
}

// What a release answers: the refusal's text, or "" when it released.
std::string Release(OwnedLock& lock) {
  try {
    lock.unlock();
    return "";
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

TEST(OwnedLock, AReleaseByAThreadThatDoesNotHoldItIsRefusedAndChangesNothing) {
  OwnedLock lock;
  lock.lock();
  OnOtherThread([&] {
    EXPECT_EQ(Release(lock), "cannot release un-acquired lock");
    // The refused release left the lock held, so the other thread still cannot take it.
    EXPECT_FALSE(lock.try_lock());
  });
  EXPECT_TRUE(lock.HeldByCaller());
  EXPECT_EQ(Release(lock), "");
  // After the holder's own release, another thread can take the lock and release it without
  // refusal.
  EXPECT_TRUE(OnOtherThread([&] { return lock.try_lock() && Release(lock).empty(); }));
}

TEST(OwnedLock, AReleaseOfAFreeLockIsRefusedAndLeavesItFree) {
  OwnedLock lock;
  EXPECT_EQ(Release(lock), "release unlocked lock");
  EXPECT_TRUE(lock.try_lock());
  EXPECT_EQ(Release(lock), "");
}

TEST(OwnedLock, AWaiterTakesItOnceTheHolderLetsGo) {
  OwnedLock lock;
  lock.lock();
  auto waiter = std::async(std::launch::async, [&] {
    lock.lock();
    const bool held = lock.HeldByCaller();
    lock.unlock();
    return held;
  });
  // After 50 ms the waiter must still be blocked, because the main thread holds the lock.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  lock.unlock();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

}  // namespace
}  // namespace flash
