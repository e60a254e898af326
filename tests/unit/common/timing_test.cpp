/*
 * Checks the clock that code reads through GetTiming. A scoped virtual clock advances instantly on
 * sleeps and waits, records them, and restores the previous clock when the scope ends. The system
 * clock's sleep ends early with UserInterrupt on a pending request.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "common/interrupt.h"
#include "common/timing.h"
#include "support/virtual_timing.h"

namespace flash {
namespace {

TEST(VirtualTiming, LongSleepCostsNoRealTimeAndIsRecorded) {
  testing::ScopedVirtualTiming timing;
  const auto real_start = std::chrono::steady_clock::now();
  const double start = GetTiming().Now();
  GetTiming().Sleep(10.0);
  GetTiming().IdleWait(0.5);
  // Both the sleep and the idle wait advance virtual time, 10 + 0.5 = 10.5 seconds, while less
  // than 100 ms passes on the real clock.
  EXPECT_DOUBLE_EQ(GetTiming().Now() - start, 10.5);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::milliseconds(100));
  // Sleeps lists only Sleep calls, while Waits lists both calls in order, the idle wait second.
  EXPECT_EQ(timing->Sleeps(), std::vector<double>{10.0});
  ASSERT_EQ(timing->Waits().size(), 2u);
  EXPECT_EQ(timing->Waits()[1].kind, testing::VirtualTiming::Kind::IdleWait);
}

TEST(VirtualTiming, RestoresTheRealClockWhenItGoes) {
  Timing* before = &GetTiming();
  { testing::ScopedVirtualTiming timing; EXPECT_NE(&GetTiming(), before); }
  EXPECT_EQ(&GetTiming(), before);
}

TEST(SystemTiming, InterruptEndsASleepEarly) {
  // Clearing first drops any request a previous test left pending, so only this test's request is
  // taken.
  ClearInterrupt();
  RequestInterrupt();
  const auto start = std::chrono::steady_clock::now();
  // The request is pending before the sleep starts and there is no InterruptScope here, yet the
  // sleep throws at once.
  EXPECT_THROW(GetTiming().Sleep(5.0), UserInterrupt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(InterruptRequested());  // the interrupt is taken once
}

}  // namespace
}  // namespace flash
