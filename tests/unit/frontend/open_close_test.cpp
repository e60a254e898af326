/*
 * Exercises LineControl's serial open and close against the fixture's FakeSerialPort, which
 * records pin changes, opens, flushes and closes as events. OpenSer is expected to preset both
 * pins while the port is closed, then open it and flush in both directions, returning 0 or
 * tarvel::ComOpenFailErr. The serial trace lines depend only on bit 0 of trc_ser_int, and every
 * log line lands on the "Thread1" module.
 */
#include <gtest/gtest.h>

#include "line_fixture.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

using Kind = FakeSerialPort::Event::Kind;

class OpenClose : public LineControlTest {
 protected:
  // Reduces the recorded events to their kinds, so a test can compare their order without their
  // payloads.
  std::vector<Kind> EventKinds() const {
    std::vector<Kind> kinds;
    for (const auto& event : port->Events()) kinds.push_back(event.kind);
    return kinds;
  }
};

TEST_F(OpenClose, OpenSerPresetsWhileClosedThenOpensAndFlushesBothWays) {
  args.rts_logic = "noreverse";
  EXPECT_EQ(control.OpenSer(args), 0);
  EXPECT_TRUE(port->is_open());
  // Both Pins events come before Open, so the DTR and RTS presets are in place from the moment the
  // device opens; FlushInput and then Flush follow.
  EXPECT_EQ(EventKinds(), (std::vector<Kind>{Kind::Pins, Kind::Pins, Kind::Open, Kind::FlushInput, Kind::Flush}));
  EXPECT_EQ(port->PinChanges(), (std::vector<FakeSerialPort::PinChange>{{false, true, false}, {false, true, false}}));
  EXPECT_EQ(board.ModeHistory(), std::vector<BoardMode>{});  // opening with both pins high resets nothing

  control.CloseSer(args);
  EXPECT_FALSE(port->is_open());
}

TEST_F(OpenClose, TraceLinesFollowBitZeroOfTheSerialTraceMask) {
  // Mask 2 has bit 1 but not bit 0, so it stays silent like 0, while 1 and 3 both trace.
  for (int64_t mask : {0, 2, 1, 3}) {
    SCOPED_TRACE(mask);
    // Clearing on each pass keeps a traced pass's lines from satisfying a later pass's check.
    log.Clear();
    args.trc_ser_int = mask;
    ASSERT_EQ(control.OpenSer(args), 0);
    control.CloseSer(args);
    const bool traced = (mask & 1) != 0;
    EXPECT_EQ(log.Contains("SerOpen->LCtl:/dev/ttyUSB7"), traced);
    EXPECT_EQ(log.Contains("SerClose->LCtl:/dev/ttyUSB7"), traced);
  }
}

// The close trace does not depend on the port being open, and the fake counts no close call for a
// port that never opened.
TEST_F(OpenClose, CloseSerOfAClosedPortStillWritesItsTrace) {
  args.trc_ser_int = 1;
  control.CloseSer(args);
  EXPECT_EQ(log.Texts("Thread1"), std::vector<std::string>{"SerClose->LCtl:/dev/ttyUSB7"});
  EXPECT_EQ(port->CloseCount(), 0);
}

// With the first open call failing, the log shows both presets at level 0, the open trace, the
// port name at Debug level, and finally the failure at Critical level with the port's own message
// appended.
TEST_F(OpenClose, PortThatCannotBeOpenedIsTracedFirstThenLoggedAsFatal) {
  args.trc_ser_int = 1;
  port->FailOpenAt(1);
  EXPECT_EQ(control.OpenSer(args), tarvel::ComOpenFailErr);
  EXPECT_FALSE(port->is_open());
  EXPECT_EQ(log.Texts("Thread1"),
            (std::vector<std::string>{
                "DtrConditionAssign  0", "RtsConditionAssign  0", "SerOpen->LCtl:/dev/ttyUSB7",
                "args.ser.port :/dev/ttyUSB7",
                "\n A fatal error occurred: could not open port /dev/ttyUSB7: injected failure of open call 1"}));
  const auto records = log.Records();
  EXPECT_EQ(records[3].level, pelisk::Level::Debug);
  EXPECT_EQ(records[4].level, pelisk::Level::Critical);
}

// A flush that fails after a successful open still counts as an open failure, and the port must
// end closed.
TEST_F(OpenClose, FailedFlushGivesComOpenFailErrAndLeavesThePortClosed) {
  port->FailFlushAt(1);
  EXPECT_EQ(control.OpenSer(args), tarvel::ComOpenFailErr);
  EXPECT_FALSE(port->is_open());
  EXPECT_TRUE(log.Contains("\n A fatal error occurred: flush /dev/ttyUSB7: injected failure of flush call 1"));
}

// With no serial port object, the port name prints empty and the fatal line carries no message.
// The exception's type and text then follow as a third line.
TEST_F(OpenClose, FailureOtherThanThePortsOwnIsLoggedBareThenNamedAtDebugLevel) {
  args.ser = nullptr;
  EXPECT_EQ(control.OpenSer(args), tarvel::ComOpenFailErr);
  EXPECT_EQ(log.Texts("Thread1"),
            (std::vector<std::string>{"args.ser.port :", "\n A fatal error occurred",
                                      "exception flash::AttributeError: the parameter record has no attribute 'ser' "
                                      "(no serial port)"}));
}

// SetBoardStatus and GetBoardStatus each log their value, 1 for BoardStatusReset, and every record
// is at Debug level.
TEST_F(OpenClose, BoardStatusIsStoredAndLoggedAtDebugLevel) {
  EXPECT_EQ(control.BoardStatusVar, frontend::BoardStatusNotReset);
  control.SetBoardStatus(frontend::BoardStatusReset);
  EXPECT_EQ(control.GetBoardStatus(), frontend::BoardStatusReset);
  EXPECT_EQ(log.Texts("Thread1"), (std::vector<std::string>{"SetBoardStatus 1", "GetBoardStatus 1"}));
  for (const auto& record : log.Records()) EXPECT_EQ(record.level, pelisk::Level::Debug);
}

}  // namespace
}  // namespace flash::testing
