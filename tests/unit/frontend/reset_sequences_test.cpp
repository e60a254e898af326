/*
 * Drives the pin sequences of a forced board reset against a simulated board that records the
 * modes it passes through, and a peer that records pin levels against virtual time. A
 * parameterised table maps detect and the DTR and RTS logic words onto board wiring and an
 * expected mode history. Timeline tests fix when each pin moves, the sleeps, the flushes and the
 * trace lines of the normal and detect sequences. The failure tests cover a failed open, a pin or
 * flush call failing with the port open, and a ttyACM port that cannot be found, each ending with
 * the port closed.
 */
#include <gtest/gtest.h>

#include "line_fixture.h"
#include "common/tarvel.h"
#include "support/row_names.h"

namespace flash::testing {
namespace {

using Mode = BoardMode;

// detect 0 selects the normal sequence, while 1 and 2 both select the detect one.
struct SequenceRow {
  const char* name;
  int detect;
  const char* dtr_logic;
  const char* rts_logic;
  bool reset_asserted_high;  // the board's wiring
  bool boot_asserted_high;
  std::vector<Mode> history;  // what the board went through
};

class BoardResetBy : public LineControlTest, public ::testing::WithParamInterface<SequenceRow> {
 protected:
  // Reset sits on DTR, so dtr_logic governs the reset pin and rts_logic the boot pin; the wiring
  // is read from the row already in the constructor.
  BoardResetBy()
      : LineControlTest({.reset_on_dtr = true,
                         .reset_active = GetParam().reset_asserted_high,
                         .boot_active = GetParam().boot_asserted_high}) {}
};

TEST_P(BoardResetBy, PinLogicWordsDriveTheBoardIntoTheExpectedMode) {
  const auto& row = GetParam();
  args.detect = row.detect;
  args.dtr_logic = row.dtr_logic;
  args.rts_logic = row.rts_logic;

  EXPECT_EQ(control.ResetBoardForce(args, *port), 0);
  EXPECT_EQ(board.ModeHistory(), row.history);
  EXPECT_FALSE(port->is_open());
  // ResetBoardForce only runs the sequence; marking the board reset is left to the policy.
  EXPECT_EQ(control.BoardStatusVar, frontend::BoardStatusNotReset);  // the policy keeps it
}

// The empty word on a board asserted high and "noreverse" on one asserted low give the same
// history. A const word pins its line: const0 on reset means no reset, const1 keeps the board in
// reset, const0 on boot makes normal mode boot the application, and const1 on boot makes detect
// mode start the ROM.
INSTANTIATE_TEST_SUITE_P(
    Table, BoardResetBy,
    ::testing::Values(
        // Normal mode: boot is held while reset is released, so the ROM bootloader runs.
        SequenceRow{"normal_default_words", 0, "", "", true, true, {Mode::Reset, Mode::Rom}},
        SequenceRow{"normal_noreverse", 0, "noreverse", "noreverse", false, false, {Mode::Reset, Mode::Rom}},
        // Detect mode: a reset pulse alone, the board boots its application.
        SequenceRow{"detect_default_words", 1, "", "", true, true, {Mode::Reset, Mode::App}},
        SequenceRow{"detect_noreverse", 2, "noreverse", "noreverse", false, false, {Mode::Reset, Mode::App}},
        // A constant line keeps its state through the sequence.
        SequenceRow{"normal_reset_const0_never_resets", 0, "const0", "", true, true, {}},
        SequenceRow{"normal_reset_const1_holds_reset", 0, "const1", "", true, true, {Mode::Reset}},
        SequenceRow{"normal_boot_const0_boots_app", 0, "", "const0", true, true, {Mode::Reset, Mode::App}},
        SequenceRow{"detect_boot_const1_boots_rom", 1, "", "const1", true, true, {Mode::Reset, Mode::Rom}},
        // A word that is none of the three (letter case counts) behaves as the empty one.
        SequenceRow{"normal_other_word", 0, "NoReverse", "x", true, true, {Mode::Reset, Mode::Rom}}),
    RowName());

class ResetSequence : public LineControlTest {};

TEST_F(ResetSequence, NormalModeTimelineHoldsBootHalfASecondPastTheRelease) {
  args.trc_ser_int = 1;
  ASSERT_EQ(control.ResetBoardExcuteNormalMod(args, *port), 0);

  const double t0 = Start();
  // Reset and boot are both asserted at t0, reset is released after the first 0.5 s sleep and boot
  // after the second, so boot still holds at the release and the ROM starts.
  EXPECT_EQ(peer.moments, (std::vector<PinMoment>{{t0, false, false},  // opened with both pins high
                                                  {t0, true, false},   // reset low
                                                  {t0, true, true},    // boot low
                                                  {t0 + 0.5, false, true},
                                                  {t0 + 1.0, false, false}}));
  EXPECT_EQ(timing->Sleeps(), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(board.mode(), Mode::Rom);
  EXPECT_FALSE(port->is_open());
  // The final preset is staged on the closed port.
  const auto changes = port->PinChanges();
  EXPECT_EQ(changes.back(), (FakeSerialPort::PinChange{false, false, false}));
  EXPECT_EQ(port->FlushInputCount(), 1);
  EXPECT_EQ(port->FlushCount(), 1);
  // The preset is traced before the open and again after the close; in between both lines are
  // asserted and then released, each step as a DTR and an RTS assignment.
  EXPECT_EQ(log.Texts("Thread1"),
            (std::vector<std::string>{"DtrConditionAssign  0", "RtsConditionAssign  0",
                                      "SerOpen->ResetBoard (Normal Mod):/dev/ttyUSB7", "DtrConditionAssign  1",
                                      "RtsConditionAssign  1", "DtrConditionAssign  0", "RtsConditionAssign  0",
                                      "ResetBoard(Normal Mod) finish",
                                      "SerClose->ResetBoard (Normal Mod) finish,:/dev/ttyUSB7",
                                      "DtrConditionAssign  0", "RtsConditionAssign  0"}));
}

TEST_F(ResetSequence, DetectModeTimelinePulsesResetAloneForATenthOfASecond) {
  args.detect = 1;
  args.trc_ser_int = 1;
  ASSERT_EQ(control.ResetBoardForce(args, *port), 0);

  const double t0 = Start();
  // Only reset moves, asserted at t0 and released after a single 0.1 s sleep, so boot stays
  // deasserted and the board starts its application.
  EXPECT_EQ(peer.moments,
            (std::vector<PinMoment>{{t0, false, false}, {t0, true, false}, {t0 + 0.1, false, false}}));
  EXPECT_EQ(timing->Sleeps(), (std::vector<double>{0.1}));
  EXPECT_EQ(board.mode(), Mode::App);
  EXPECT_FALSE(port->is_open());
  EXPECT_EQ(log.Texts("Thread1"),
            (std::vector<std::string>{"DtrConditionAssign  0", "RtsConditionAssign  0",
                                      "SerOpen->ResetBoard(Detect mode):/dev/ttyUSB7", "DtrConditionAssign  1",
                                      "DtrConditionAssign  0", "ResetBoard(Reset Pin) finish",
                                      "SerClose->ResetBoard(Detect mode) finish:/dev/ttyUSB7",
                                      "DtrConditionAssign  0", "RtsConditionAssign  0"}));
}

TEST_F(ResetSequence, DetectModeCanLeaveThePortOpenWithThePresetAppliedAtOnce) {
  args.detect = 1;
  args.reset_detect_mod_stay_opened = 1;
  ASSERT_EQ(control.ResetBoardForce(args, *port), 0);
  EXPECT_TRUE(port->is_open());
  // The open flag true shows the final preset going straight to the open port instead of being
  // staged.
  EXPECT_EQ(port->PinChanges().back(), (FakeSerialPort::PinChange{false, false, true}));
  EXPECT_TRUE(log.Contains("ResetBoard(Detect mode) finish,ser stay open:/dev/ttyUSB7"));
  EXPECT_EQ(port->CloseCount(), 0);

  // Closed by hand so the second call opens again; with the flag back at 0 it closes as usual.
  port->close();
  args.reset_detect_mod_stay_opened = 0;
  ASSERT_EQ(control.ResetBoardForce(args, *port), 0);
  EXPECT_FALSE(port->is_open());
}

// Handler A: the opening fails. Nothing but the preset moves, nothing is left open.
TEST_F(ResetSequence, OpenFailureGivesComOpenFailErrAfterThePresetOnly) {
  args.trc_ser_int = 1;
  // Each loop pass makes one open, so open 1 fails the normal-mode pass and open 2 the detect
  // pass, matching the number detect + 1 in the message.
  port->FailOpenAt(1);
  port->FailOpenAt(2);
  for (int detect : {0, 1}) {
    SCOPED_TRACE(detect);
    log.Clear();
    port->ClearRecord();
    args.detect = detect;

    EXPECT_EQ(control.ResetBoardForce(args, *port), tarvel::ComOpenFailErr);
    EXPECT_FALSE(port->is_open());
    EXPECT_EQ(port->PinChanges().size(), 2u);  // the preset, on the closed port
    EXPECT_TRUE(board.ModeHistory().empty());
    const auto texts = log.Texts("Thread1");
    // The detect-mode reset traces before it opens, the normal-mode one after.
    EXPECT_EQ(log.Contains("SerOpen->ResetBoard(Detect mode):/dev/ttyUSB7"), detect == 1);
    EXPECT_FALSE(log.Contains("SerOpen->ResetBoard (Normal Mod):/dev/ttyUSB7"));
    ASSERT_GE(texts.size(), 2u);
    // The port name is traced just before the fatal error line, which ends the trace.
    EXPECT_EQ(texts[texts.size() - 2], "args.ser.port :/dev/ttyUSB7");
    EXPECT_EQ(texts.back(),
              "\n A fatal error occurred: could not open port /dev/ttyUSB7: injected failure of open call " +
                  std::to_string(detect + 1));
  }
}

struct PulseFailureRow {
  const char* name;
  int detect;
  int failing_pin_call;    // 0: none
  int failing_flush_call;  // 0: none
  size_t pin_changes;      // what moved before the failure
  const char* fail_trace;
};

class PulseFailure : public LineControlTest, public ::testing::WithParamInterface<PulseFailureRow> {};

// Handler B: a failure while the port is open closes it; no final preset.
TEST_P(PulseFailure, ClosesThePortWithTheFailureTraceAndSkipsTheFinalPreset) {
  const auto& row = GetParam();
  args.detect = row.detect;
  args.trc_ser_int = 1;
  if (row.failing_pin_call) port->FailPinAt(row.failing_pin_call);
  if (row.failing_flush_call) port->FailFlushAt(row.failing_flush_call);

  // The open itself succeeded, yet a later pin or flush failure still returns ComOpenFailErr.
  EXPECT_EQ(control.ResetBoardForce(args, *port), tarvel::ComOpenFailErr);
  EXPECT_FALSE(port->is_open());
  EXPECT_EQ(port->CloseCount(), 1);
  EXPECT_EQ(port->PinChanges().size(), row.pin_changes);
  const auto texts = log.Texts("Thread1");
  EXPECT_EQ(texts.back(), std::string(row.fail_trace) + "/dev/ttyUSB7");
}

// Pin calls 1 and 2 are the preset, so call 3 is the reset assertion and fails after 2 changes,
// and call 4 the boot assertion after 3. A failing first flush comes after the whole pulse: 6
// changes in normal mode (preset plus four moves), 4 in detect mode (preset plus assert and
// release).
INSTANTIATE_TEST_SUITE_P(
    Table, PulseFailure,
    ::testing::Values(
        PulseFailureRow{"normal_reset_pin", 0, 3, 0, 2, "SerClose->ResetBoard (Normal Mod) fail:"},
        PulseFailureRow{"normal_boot_pin", 0, 4, 0, 3, "SerClose->ResetBoard (Normal Mod) fail:"},
        PulseFailureRow{"normal_flush", 0, 0, 1, 6, "SerClose->ResetBoard (Normal Mod) fail:"},
        PulseFailureRow{"detect_reset_pin", 1, 3, 0, 2, "SerClose->ResetBoard(Reset Pin) fail:"},
        PulseFailureRow{"detect_flush", 1, 0, 1, 4, "SerClose->ResetBoard(Reset Pin) fail:"}),
    RowName());

TEST_F(ResetSequence, FailedRomPortTestEndsWithoutAPulseAndWithThePortClosed) {
  for (int detect : {0, 1}) {
    SCOPED_TRACE(detect);
    port->ClearRecord();
    // A ttyACM name starts the ROM port test, and a device that does not exist fails it with
    // ParameterError before any pulse.
    port->set_port("/dev/ttyACM_nosuchdevice");
    args.port = port->port();
    args.detect = detect;

    EXPECT_EQ(control.ResetBoardForce(args, *port), tarvel::ParameterError);
    // The line's next open must not find the port held.
    EXPECT_FALSE(port->is_open());
    EXPECT_EQ(port->PinChanges().size(), 2u);  // the preset before the open, nothing after
    EXPECT_TRUE(board.ModeHistory().empty());
  }
}

}  // namespace
}  // namespace flash::testing
