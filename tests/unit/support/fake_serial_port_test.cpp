/*
 * Tests FakeSerialPort against a peer that echoes each write back into the port, mostly under
 * ScopedVirtualTiming so the waits are recorded and not slept. The tests feed bytes now or at a
 * later virtual time and check what reads return and how long they wait. They inject silence,
 * split reads, dropped bytes and failing opens, writes, pin changes and flushes. They also check
 * how pin levels reach the peer and what closing discards. The last test runs on the real clock,
 * with a second thread feeding the port.
 */
#include "support/fake_serial_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/virtual_timing.h"

namespace flash::testing {
namespace {

// Answers every write with "ok:" and the bytes, and remembers the pin levels it saw.
struct EchoPeer : SerialPeer {
  void OnWrite(ByteView data, FakeSerialPort& port) override {
    Bytes answer = ToBytes("ok:");
    Append(answer, data);
    port.Feed(answer);
  }
  // The third field is always true here, so these entries compare equal to the port's own records
  // of pin changes made while it is open.
  void OnPins(bool dtr, bool rts, FakeSerialPort&) override { seen.push_back({dtr, rts, true}); }
  std::vector<FakeSerialPort::PinChange> seen;
};

class FakeSerialPortTest : public ::testing::Test {
 protected:
  // This open is the port's first open call, which is why the fault test's FailOpenAt(2) hits its
  // reopen.
  FakeSerialPortTest() {
    port.SetPeer(&peer);
    port.set_timeout(1.0);
    port.open();
  }
  // Declared first, so the virtual timing outlives the port, which is destroyed before it.
  ScopedVirtualTiming timing;
  EchoPeer peer;
  FakeSerialPort port;
};

TEST_F(FakeSerialPortTest, ReadWaitsInVirtualTimeForLateBytesThenTimesOut) {
  port.FeedAfter(0.25, ToBytes("ab"));
  port.FeedAfter(0.5, ToBytes("cd"));
  // "ab" is due at 0.25 and "cd" at 0.5, so a read of 3 takes "abc" and leaves "d" waiting.
  EXPECT_EQ(port.read(3), ToBytes("abc"));
  EXPECT_EQ(port.in_waiting(), 1u);
  timing->ClearWaits();
  EXPECT_EQ(port.read(5), ToBytes("d"));  // nothing more comes: the whole time-out passes
  ASSERT_EQ(timing->Waits().size(), 1u);
  EXPECT_DOUBLE_EQ(timing->Waits()[0].seconds, 1.0);
  EXPECT_EQ(timing->Waits()[0].kind, VirtualTiming::Kind::IdleWait);
}

TEST_F(FakeSerialPortTest, SilentPeerMakesEveryAnswerTimeOut) {
  port.SilenceNextWrites(1);
  port.write(ToBytes("x"));
  EXPECT_TRUE(port.read(4).empty());
  port.write(ToBytes("y"));
  EXPECT_EQ(port.read(4), ToBytes("ok:y"));
  EXPECT_EQ(port.Writes(), (std::vector<Bytes>{ToBytes("x"), ToBytes("y")}));
}

TEST_F(FakeSerialPortTest, SplitReadsReturnAtMostTheLimitWithoutWaiting) {
  port.SplitReads(2);
  port.Feed(ToBytes("12345"));
  EXPECT_EQ(port.read(5), ToBytes("12"));
  EXPECT_EQ(port.read(5), ToBytes("34"));
  EXPECT_EQ(port.read(5), ToBytes("5"));
  // The reads returning "12" and "34" hit the limit of 2 and never wait; the read returning "5" is
  // short and waits out the time-out.
  ASSERT_EQ(timing->Waits().size(), 1u);  // only the last read came up short
}

TEST_F(FakeSerialPortTest, DropLosesBytesAfterTheSkippedOnes) {
  // Across both feeds, "a" is skipped, then "b" and "c" are lost, even though they arrived in
  // different feeds.
  port.DropNext(2, 1);
  port.Feed(ToBytes("ab"));
  port.Feed(ToBytes("cdef"));
  EXPECT_EQ(port.read(10), ToBytes("adef"));
}

TEST_F(FakeSerialPortTest, InjectedOpenAndWriteFaults) {
  // Both fault points count write calls: the 2nd throws, and the 3rd takes only 2 bytes, "th".
  port.FailWriteAt(2);
  port.ShortWriteAt(3, 2);
  EXPECT_EQ(port.write(ToBytes("one")), 3u);
  EXPECT_THROW(port.write(ToBytes("two")), SerialError);
  EXPECT_EQ(port.write(ToBytes("three")), 2u);
  EXPECT_EQ(port.read(20), ToBytes("ok:oneok:th"));  // the peer got only what was taken

  port.close();
  port.FailOpenAt(2);  // the fixture made the first call
  EXPECT_THROW(port.open(), SerialError);
  EXPECT_FALSE(port.is_open());
  port.open();
  EXPECT_TRUE(port.is_open());
}

TEST_F(FakeSerialPortTest, InjectedPinAndFlushFaultsChangeNothing) {
  port.FailPinAt(2);
  port.FailFlushAt(1);
  // The set_dtr call is the 1st pin change and the set_rts call the 2nd, which fails; the 1st
  // flush fails and is not counted.
  port.set_dtr(false);
  EXPECT_THROW(port.set_rts(false), SerialError);
  EXPECT_TRUE(port.rts());
  EXPECT_EQ(peer.seen.size(), 2u);  // at open, then the first change only
  EXPECT_THROW(port.flush(), SerialError);
  EXPECT_EQ(port.FlushCount(), 0);
  port.flush();
  EXPECT_EQ(port.FlushCount(), 1);
}

TEST_F(FakeSerialPortTest, PinsSetWhileClosedReachThePeerAtOpen) {
  port.close();
  peer.seen.clear();
  port.set_dtr(false);
  port.set_rts(false);
  EXPECT_TRUE(peer.seen.empty());
  // Both changes made while closed reach the peer as one state at open; PinChanges keeps each with
  // its third field false.
  port.open();
  port.set_rts(true);
  EXPECT_EQ(peer.seen, (std::vector<FakeSerialPort::PinChange>{{false, false, true}, {false, true, true}}));
  EXPECT_EQ(port.PinChanges(),
            (std::vector<FakeSerialPort::PinChange>{{false, true, false}, {false, false, false}, {false, true, true}}));
}

TEST_F(FakeSerialPortTest, CloseDropsInputAndClosedPortRefusesIo) {
  port.Feed(ToBytes("stale"));
  port.FeedAfter(2.0, ToBytes("late"));
  // Closing discards both the fed bytes and the scheduled "late" bytes.
  port.close();
  EXPECT_THROW(port.read(1), SerialError);
  EXPECT_THROW(port.write(ToBytes("x")), SerialError);
  port.open();
  EXPECT_EQ(port.Pending(), 0u);
}

TEST_F(FakeSerialPortTest, ReadWithoutTimeOutAndNothingToComeFailsInsteadOfHanging) {
  port.set_timeout(std::nullopt);
  // With no time-out and nothing scheduled, the read throws rather than waiting forever.
  EXPECT_THROW(port.read(1), SerialError);
}

TEST(FakeSerialPortRealClock, PeerOnAnotherThreadWakesABlockedRead) {
  FakeSerialPort port;
  port.set_timeout(5.0);
  port.open();
  const auto start = std::chrono::steady_clock::now();
  std::thread device([&port] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port.Feed(ToBytes("ready"));
  });
  EXPECT_EQ(port.read(5), ToBytes("ready"));
  device.join();
  // The feed from the other thread wakes the read long before its 5-second time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace flash::testing
