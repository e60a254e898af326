// The normal boot's firmware: the AT reset into the ROM download mode, and what it ignores.
#include <gtest/gtest.h>

#include "sim/flash_board.h"
#include "support/virtual_timing.h"

namespace flash::testing {
namespace {

// The reset command as the configuration stores it: the text twice, each with CR LF.
const std::string kStoredCommand = "at+qmrst=delay,200\r\nat+qmrst=delay,200\r\n";
// Sent at the ROM's rate; the ROM echoes these four bytes back, and RomAnswers treats that echo as
// proof that the board is in ROM download mode.
const Bytes kPreamble = {0x00, 0xD3, 0x02, 0x2B};

class AtReset : public ::testing::Test {
 protected:
  // The fixture starts at 9600 baud, the only rate at which the firmware acts on AT text (see the
  // "other rate" case).
  AtReset() {
    port.SetPeer(&board);
    port.set_baudrate(9600);
    port.open();
    port.set_timeout(0.1);
  }
  // Unhooks the board from the port before the fixture's members are destroyed.
  ~AtReset() override { port.SetPeer(nullptr); }

  // What the board answers within `seconds`.
  Bytes AnswerWithin(double seconds) {
    // Virtual time moves forward with no real sleep. Reading exactly in_waiting bytes returns
    // whatever the board produced in that time without waiting for the port timeout.
    timing->Advance(seconds);
    return port.read(port.in_waiting());
  }
  // Whether the ROM answers the preamble now (at the ROM's rate).
  bool RomAnswers() {
    port.set_baudrate(115200);
    port.write(kPreamble);
    return port.read(4) == kPreamble;
  }

  ScopedVirtualTiming timing;
  FlashBoard board;
  FakeSerialPort port;
};

TEST_F(AtReset, StoredCommandIsAnsweredOnceAndTheRomRunsAfterTheDelay) {
  port.write(ToBytes(kStoredCommand));
  // Both copies of the line are recorded, but only one OK comes back and only one reset is
  // scheduled.
  EXPECT_EQ(AnswerWithin(0.1), ToBytes("OK\r\n"));
  EXPECT_EQ(board.mode(), BoardMode::App);  // 0.1 s of the 0.2 s delay
  timing->Advance(0.1);
  EXPECT_EQ(board.mode(), BoardMode::Rom);
  EXPECT_TRUE(RomAnswers());
  // The restart passes through Reset before the ROM takes over.
  EXPECT_EQ(board.ModeHistory(), (std::vector<BoardMode>{BoardMode::App, BoardMode::Reset, BoardMode::Rom}));
  EXPECT_EQ(board.firmware.Resets(), 1);
  EXPECT_EQ(board.firmware.Lines(), (std::vector<std::string>{"at+qmrst=delay,200", "at+qmrst=delay,200"}));
}

TEST_F(AtReset, OtherTextOrRateGetsSilenceAndTheBoardKeepsRunning) {
  struct Case {
    const char* name;
    std::string text;
    int baud;
  };
  const Case cases[] = {
      {"unknown command", "AT+QMRST=DELAY,200\r\n", 9600},
      {"no line end yet", "at+qmrst=delay,200", 9600},
      {"other rate", kStoredCommand, 115200},
      {"binary noise", std::string("\x00\xFF\r\n", 4), 9600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port.set_baudrate(c.baud);
    port.write(ToBytes(c.text));
    // Upper-case text, a line with no CR LF, the wrong baud rate and binary noise all get no
    // answer within a full second, and the board never leaves App.
    EXPECT_TRUE(AnswerWithin(1.0).empty());
    EXPECT_EQ(board.mode(), BoardMode::App);
    EXPECT_EQ(board.firmware.Resets(), 0);
  }
}

TEST_F(AtReset, ScriptedAnswers) {
  struct Case {
    const char* name;
    Fault fault;
    Bytes answer;
    bool restarts;
  };
  const Case cases[] = {
      {"binary bytes", Fault::Data({0x00, 0xFF, 0x80}), {0x00, 0xFF, 0x80}, true},
      {"answer lost", Fault::ShortFrame(0), {}, true},
      {"answer cut", Fault::ShortFrame(2), ToBytes("OK"), true},
      {"line lost", Fault::Silence(), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh App boot at 9600 baud with no fault rules, so nothing carries
    // over from the previous case.
    board.Restart(BoardMode::App);
    port.set_baudrate(9600);
    board.firmware.faults.Clear();
    // Whether the answer is replaced, cut short or dropped, the reset still happens; only Silence,
    // which loses the line itself, keeps the board in App.
    board.firmware.faults.At(AtFirmware::kResetCommand, 1, c.fault, 2);  // both copies
    port.write(ToBytes(kStoredCommand));
    EXPECT_EQ(AnswerWithin(0.5), c.answer);
    EXPECT_EQ(board.mode(), c.restarts ? BoardMode::Rom : BoardMode::App);
  }
}

TEST_F(AtReset, TheLineNamesTheDelay) {
  port.write(ToBytes("at+qmrst=delay,1000\r\n"));
  // Delay 1000 ms: at 0.9 s the board is still in App, and at 1.0 s it is in the ROM.
  EXPECT_EQ(AnswerWithin(0.9), ToBytes("OK\r\n"));
  EXPECT_EQ(board.mode(), BoardMode::App);
  timing->Advance(0.1);
  EXPECT_EQ(board.mode(), BoardMode::Rom);
}

TEST_F(AtReset, LateAnswerStillRestartsAfterTheDelay) {
  board.firmware.faults.At(AtFirmware::kResetCommand, 1, Fault::Delay(1.0));
  port.write(ToBytes(kStoredCommand));
  // Delay(1.0) holds the OK back past the 0.2 s reset delay, so the board is already in the ROM at
  // 0.5 s while the OK arrives by 1.0 s.
  EXPECT_TRUE(AnswerWithin(0.5).empty());
  EXPECT_EQ(board.mode(), BoardMode::Rom);
  EXPECT_EQ(AnswerWithin(0.5), ToBytes("OK\r\n"));
}

TEST_F(AtReset, PinResetDuringTheDelayWins) {
  port.write(ToBytes(kStoredCommand));
  port.set_dtr(false);  // reset held, then released with the boot pin high: normal boot
  port.set_dtr(true);
  timing->Advance(1.0);
  EXPECT_EQ(board.mode(), BoardMode::App);
  // The pin reset also cancels the restart that the AT command had scheduled.
  EXPECT_FALSE(board.RestartPending());
}

TEST_F(AtReset, FirmwareRunsAgainAfterTheAgentsSystemReset) {
  port.write(ToBytes(kStoredCommand));
  timing->Advance(0.2);
  board.Settle();
  board.Restart(BoardMode::App);  // as the agent's system reset leaves it
  // Drains the first OK, so that the check below sees only the answer to the second command.
  port.read(port.in_waiting());
  port.write(ToBytes(kStoredCommand));
  EXPECT_EQ(AnswerWithin(0.3), ToBytes("OK\r\n"));
  EXPECT_EQ(board.firmware.Resets(), 2);
}

TEST(AtFirmwareDelay, NamedAfterTheWordDelay) {
  // DelayMs takes the number that follows the word delay wherever it stands, and returns 0 when
  // there is no number or no such word.
  EXPECT_EQ(AtFirmware::DelayMs("at+qmrst=delay,200"), 200);
  EXPECT_EQ(AtFirmware::DelayMs("delay=1500 qmrst at"), 1500);
  EXPECT_EQ(AtFirmware::DelayMs("at+qmrst=delay"), 0);
  EXPECT_EQ(AtFirmware::DelayMs("at+xyz"), 0);
}

}  // namespace
}  // namespace flash::testing
