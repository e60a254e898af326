// The registry's lines and their claims: lines made once per number, a claim that never
// waits, the registry's busy state kept in step with its lines, and a failed claim that
// leaves no lock behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "registry_fixture.h"
#include "common/tarvel.h"

namespace flash::frontend::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

using LineLockTest = RegistryFixture;

TEST_F(LineLockTest, LinesAreMadeOnceAndFoundByNumberOnly) {
  // Held across the calls that follow, as the test takes it around direct registry access.
  std::lock_guard guard(registry_.tPLLock);
  EXPECT_EQ(registry_.IsLineExist(3), 0);
  EXPECT_EQ(registry_.FindLineById(3), nullptr);
  EXPECT_EQ(registry_.CreateOneLine(3), 0);
  // A second creation with the same number fails and leaves the first line in place.
  EXPECT_EQ(registry_.CreateOneLine(3), tarvel::CreateLineFailError);
  EXPECT_EQ(registry_.IsLineExist(3), 1);
  // The line's log name is Thread followed by its number.
  EXPECT_EQ(registry_.FindLineById(3)->LineModName(), "Thread3");
}

TEST_F(LineLockTest, GetLineByIdMakesTheLineOnFirstUseOnly) {
  const LineRef first = registry_.GetLineById(70000);  // no range: the callers check it
  // A second request returns the same line, and the registry holds only one.
  EXPECT_EQ(registry_.GetLineById(70000), first);
  EXPECT_EQ(registry_.FlashLineList().size(), 1u);
}

TEST_F(LineLockTest, ALineThatCannotBeMadeIsNoneAndLeavesTheLockFree) {
  int calls = 0;
  // The factory throws only on its first call.
  registry_.SetLineFactory([&](int64_t id) -> LineRef {
    if (++calls == 1) throw std::runtime_error("no line today");
    return std::make_shared<ScriptedLine>(id);
  });
  // The factory's exception reaches the caller.
  EXPECT_THROW(registry_.GetLineById(1), std::runtime_error);
  // The retry succeeds, so the failed call left no line and no held lock.
  EXPECT_NE(registry_.GetLineById(1), nullptr);  // does not block, tries again
  // With no factory, a request yields no line.
  registry_.SetLineFactory(nullptr);
  EXPECT_EQ(registry_.GetLineById(2), nullptr);
}

TEST_F(LineLockTest, ClaimsAndReleasesKeepTheRegistryStateInStep) {
  auto one = Line(1), two = Line(2);
  EXPECT_EQ(registry_.GetPLStat(), 0);
  EXPECT_EQ(registry_.TryLockLine(*one), 0);
  EXPECT_TRUE(one->IsBusy());
  // The registry reads 1 while any line is claimed and 0 only once all are released.
  EXPECT_EQ(registry_.GetPLStat(), 1);
  EXPECT_THAT(logs_.Texts("Thread1"), Contains(HasSubstr("ProcessStart[")));
  EXPECT_EQ(registry_.TryLockLine(*two), 0);

  // A second claim on a claimed line is refused at once and logged; the line stays busy.
  EXPECT_EQ(registry_.TryLockLine(*one), tarvel::LineBusyError);
  EXPECT_THAT(logs_.Texts("DevivUro"), Contains(HasSubstr("TryLockLine, thread stat busy, Thread1[")));
  EXPECT_TRUE(one->IsBusy());

  // A release returns no value; the state stays 1 until the second line is released too.
  EXPECT_EQ(registry_.UnLockLine(*one), std::nullopt);
  EXPECT_EQ(registry_.GetPLStat(), 1);
  EXPECT_EQ(registry_.UnLockLine(*two), std::nullopt);
  EXPECT_EQ(registry_.GetPLStat(), 0);
  EXPECT_THAT(logs_.Texts("Thread2"), Contains(HasSubstr("ProcessEnd[")));
}

TEST_F(LineLockTest, ReleasingAnUnclaimedLineReportsTheMismatchOnlyWhenNoLineIsBusy) {
  auto one = Line(1), two = Line(2);
  // Releasing a line that was never claimed, with nothing busy, logs a mismatch.
  registry_.UnLockLine(*one);
  EXPECT_TRUE(logs_.Contains("UnLockLine, thread stat not sync, Thread1[" +
                             std::to_string(static_cast<unsigned long>(pthread_self())) + "]"));
  logs_.Clear();
  ASSERT_EQ(registry_.TryLockLine(*two), 0);
  // With line two busy, the same release logs nothing and the registry remains busy.
  registry_.UnLockLine(*one);
  EXPECT_TRUE(logs_.Texts("DevivUro").empty());
  EXPECT_EQ(registry_.GetPLStat(), 1);
}

// A line marked busy behind the registry's back refuses every claim, one error per busy line.
TEST_F(LineLockTest, ADisagreementRefusesEveryClaimUntilTheBusyLineIsReleased) {
  auto one = Line(1), two = Line(2), three = Line(3);
  {
    std::lock_guard guard(registry_.tPLLock);
    // Marks lines busy directly, so the registry's own state is not updated.
    one->SetStatStart();
    two->SetStatStart();
  }
  // A claim on an idle line is still refused, and one mismatch is logged per line marked busy.
  EXPECT_EQ(registry_.TryLockLine(*three), tarvel::LineBusyError);
  int mismatches = 0;
  for (const auto& text : logs_.Texts("DevivUro")) mismatches += text.starts_with("TryLockLine, thread stat not sync") ? 1 : 0;
  EXPECT_EQ(mismatches, 2);
  registry_.UnLockLine(*one);
  registry_.UnLockLine(*two);
  // Once both are released through the registry, the claim succeeds.
  EXPECT_EQ(registry_.TryLockLine(*three), 0);
}

TEST_F(LineLockTest, AFailureInsideAClaimIsBusyAndLeavesTheLockFree) {
  auto one = Line(1);
  // A sink that fails on the claim's own log line, after the lock was taken.
  struct FailingSink : pelisk::LogSink {
    void Write(const pelisk::LogRecord& record) override {
      // Throws only on the claim's start line, after the lock has been taken.
      if (record.text.starts_with("ProcessStart")) throw std::runtime_error("log disk full");
    }
  };
  auto sink = std::make_shared<FailingSink>();
  pelisk::AddSink(sink);
  const int ret = registry_.TryLockLine(*one);
  pelisk::RemoveSink(sink);
  // The failure is reported as busy and logged.
  EXPECT_EQ(ret, tarvel::LineBusyError);
  EXPECT_TRUE(logs_.Contains("TryLockLine except 1"));
  // Neither the lock nor a half-made claim stays behind.
  auto stat = std::async(std::launch::async, [&] { return registry_.GetPLStat(); });
  ASSERT_EQ(stat.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "tPLLock left held";
  EXPECT_EQ(stat.get(), 0);
  EXPECT_FALSE(one->IsBusy());
  // The line takes a fresh claim afterwards.
  EXPECT_EQ(registry_.TryLockLine(*one), 0);
}

TEST_F(LineLockTest, OfSixteenThreadsClaimingOneLineExactlyOneWins) {
  auto line = Line(5);
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> winners = 0, refused = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    // All 16 threads spin until go, so their claims race.
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        (registry_.TryLockLine(*line) == 0 ? winners : refused)++;
      });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    // Exactly one claim succeeds in each of the 20 rounds, and releasing it returns the registry
    // to idle.
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(refused, 15);
    registry_.UnLockLine(*line);
    EXPECT_EQ(registry_.GetPLStat(), 0);
  }
}

// Lines claimed and released from many threads: after every release the registry says busy
// exactly when a line is.
TEST_F(LineLockTest, TheRegistryStateFollowsTheLinesUnderThreads) {
  std::vector<std::shared_ptr<ScriptedLine>> lines;
  for (int id = 0; id < 4; ++id) lines.push_back(Line(id));
  std::atomic<int> broken = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Eight threads on four lines, two per line, so claims on the same line collide.
    threads.emplace_back([&, t] {
      ProductionLine& line = *lines[t % 4];
      for (int i = 0; i < 200; ++i) {
        // A refused claim is expected here and is simply skipped.
        if (registry_.TryLockLine(line) != 0) continue;
        registry_.UnLockLine(line);
        // Taking the registry's lock makes the busy scan and the state read one consistent view.
        std::lock_guard guard(registry_.tPLLock);
        bool any_busy = false;
        for (int id = 0; id < 4; ++id) any_busy = any_busy || registry_.FindLineById(id)->IsBusy();
        // Counts every moment the registry's state disagrees with its lines.
        if (registry_.Stat() != (any_busy ? 1 : 0)) broken++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(broken, 0);
}

}  // namespace
}  // namespace flash::frontend::testing
