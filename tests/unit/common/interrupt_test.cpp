/*
 * Checks the interrupt requests seen by operations marked with InterruptScope. One request wakes
 * every thread that is sleeping, each thread takes the request only once, requests made before an
 * operation began are ignored, and a registered poller can raise a request during sleeps.
 */
#include "common/interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/timing.h"

namespace flash {
namespace {

TEST(Interrupt, OneRequestEndsTheWaitOfEveryThread) {
  constexpr int kLines = 6;
  std::atomic<int> waiting{0};
  std::atomic<int> interrupted{0};
  std::atomic<int> taken_again{0};
  std::vector<std::thread> lines;
  for (int i = 0; i < kLines; ++i) {
    lines.emplace_back([&] {
      InterruptScope operation;
      ++waiting;
      try {
        GetTiming().Sleep(20.0);
      } catch (const UserInterrupt&) {
        ++interrupted;
        // Once the exception has been thrown, the request is used up for this thread, so asking
        // again must answer false.
        if (InterruptRequested()) ++taken_again;
      }
    });
  }
  while (waiting < kLines) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  RequestInterrupt();
  for (auto& line : lines) line.join();
  EXPECT_EQ(interrupted, kLines);
  EXPECT_EQ(taken_again, 0);  // each thread takes the request once
  // Ending the 20-second sleeps within two seconds shows the request cuts the wait short rather
  // than the wait running out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(Interrupt, AnOperationIgnoresRequestsMadeBeforeItBegan) {
  // This request comes before the later thread's scope exists, so that operation must not see it.
  RequestInterrupt();
  std::thread later([] {
    InterruptScope operation;
    EXPECT_FALSE(InterruptRequested());
    {
      InterruptScope nested;  // an inner scope keeps the operation's start
      RequestInterrupt();
    }
    // The request made inside the nested scope counts for the outer operation; it is thrown once,
    // and the second check finds nothing.
    EXPECT_THROW(ThrowIfInterrupted(), UserInterrupt);
    EXPECT_NO_THROW(ThrowIfInterrupted());
  });
  later.join();
  // The request from the start of the test would otherwise still be pending for the tests after
  // it.
  ClearInterrupt();
}

TEST(Interrupt, ThePollerRequestsForEveryThread) {
  ClearInterrupt();
  std::atomic<bool> signal{false};
  // exchange makes the poller answer true exactly once, yet both sleeping threads must be
  // interrupted, so one positive poll becomes a request for every thread.
  SetInterruptPoller([&] { return signal.exchange(false); });
  std::thread other([] {
    InterruptScope operation;
    GetTiming().Sleep(0.05);  // nothing asked yet
    EXPECT_THROW(GetTiming().Sleep(20.0), UserInterrupt);
  });
  // Waiting 100 ms lets the other thread finish its 0.05 s sleep and start the long one before the
  // signal is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  signal = true;
  EXPECT_THROW(GetTiming().Sleep(20.0), UserInterrupt);
  other.join();
  // Removing the poller keeps later tests from polling a lambda whose captured signal no longer
  // exists.
  SetInterruptPoller(nullptr);
}

}  // namespace
}  // namespace flash
