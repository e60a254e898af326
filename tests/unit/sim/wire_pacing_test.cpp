// Bytes on a paced line arrive one wire time (10 bits) after another.
#include <gtest/gtest.h>

#include "sim/wire_pacing.h"

#include <map>

namespace flash::testing {
namespace {

TEST(WirePacing, EachByteArrivesAfterItsWireTimeBehindTheOnesBefore) {
  WirePacing line;
  line.Push(Bytes{1, 2, 3}, 0.0, 1000);  // 10 ms a byte
  line.Push(Bytes{4}, 0.005, 1000);      // waits behind the first three
  EXPECT_TRUE(line.TakeDue(0.0099).empty());
  EXPECT_DOUBLE_EQ(*line.NextDue(), 0.010);
  EXPECT_EQ(line.TakeDue(0.010), (Bytes{1}));
  EXPECT_EQ(line.TakeDue(0.035), (Bytes{2, 3}));
  EXPECT_DOUBLE_EQ(*line.LastArrival(), 0.030);
  EXPECT_DOUBLE_EQ(*line.NextDue(), 0.040);
  EXPECT_EQ(line.TakeDue(0.040), (Bytes{4}));
  EXPECT_FALSE(line.NextDue().has_value());
  EXPECT_EQ(line.Carried(), (std::map<int, uint64_t>{{1000, 4}}));
  // An idle line starts the next byte when it is sent.
  line.Push(Bytes{5}, 1.0, 2000);
  EXPECT_DOUBLE_EQ(*line.NextDue(), 1.005);
}

TEST(WirePacing, RateZeroDeliversAtOnceAndClearDropsWhatIsOnTheLineUncarried) {
  WirePacing line;
  line.Push(Bytes{1, 2}, 0.0, 0);
  EXPECT_EQ(line.TakeDue(0.0), (Bytes{1, 2}));
  line.Push(Bytes{3}, 0.0, 10);
  line.Clear();
  EXPECT_TRUE(line.TakeDue(100.0).empty());
  // Only bytes that crossed count as carried.
  EXPECT_EQ(line.Carried(), (std::map<int, uint64_t>{{0, 2}}));
}

}  // namespace
}  // namespace flash::testing
