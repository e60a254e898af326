// The simulated board's dispatch between the download side and another agent-mode protocol.
#include <gtest/gtest.h>

#include "download/download_constants.h"
#include "sim/download_board.h"
#include "support/virtual_timing.h"

namespace flash::testing {
namespace {

// Another protocol of the agent mode: takes whatever it is offered.
class Recorder : public BoardHandler {
 public:
  Claim OnInput(ByteView input, Board&) override {
    Append(taken, input);
    return Claim::Took(input.size());
  }
  Bytes taken;
};

class BoardDispatch : public ::testing::Test {
 protected:
  BoardDispatch() {
    board.AddHandler(BoardMode::Agent, &other);
    port.SetPeer(&board);
    port.open();
    port.set_timeout(0.5);
  }
  ~BoardDispatch() override { port.SetPeer(nullptr); }

  ScopedVirtualTiming timing;
  DownloadBoard board{BoardMode::Agent};
  Recorder other;
  FakeSerialPort port;
};

TEST_F(BoardDispatch, PreambleIsEchoedOnceAndOtherBytesGoToTheOtherProtocol) {
  const Bytes word = {0xAA, 0xD3, 0x02, 0x2B};
  port.write(word);
  port.write(word);
  EXPECT_EQ(port.read(8), word);
  // A synced side that sees no transfer lets the agent's own commands through.
  const Bytes command = {0x5A, 0x01, 0x02, 0x03, 0x04};
  port.write(command);
  EXPECT_EQ(other.taken, command);
  EXPECT_EQ(board.agent.PreamblesEchoed(), 1);
}

TEST_F(BoardDispatch, DownloadFramesAreTheDownloadSidesInAnyCase) {
  const DownloadFrame version{download::GetVersionCmd, 0, download::CIDV, download::NCIDV, 0, {}};
  port.write(EncodeCommand(version, DownloadVariant::Step));
  EXPECT_TRUE(other.taken.empty());
  ASSERT_EQ(board.agent.Received().size(), 1u);
  EXPECT_EQ(board.agent.Received()[0].error, 0);
}

TEST(BoardPins, ResetReleaseBootsByTheBootPin) {
  ScopedVirtualTiming timing;
  DownloadBoard board(BoardMode::App);
  FakeSerialPort port;
  port.SetPeer(&board);
  port.open();
  port.set_dtr(false);
  port.set_dtr(true);  // boot pin high: normal boot
  EXPECT_EQ(board.mode(), BoardMode::App);
  port.set_rts(false);
  port.set_dtr(false);
  port.set_dtr(true);  // boot pin low on release: the ROM
  EXPECT_EQ(board.mode(), BoardMode::Rom);
  port.write(Bytes{0x00, 0xD3, 0x02, 0x2B});
  EXPECT_EQ(port.read(4), (Bytes{0x00, 0xD3, 0x02, 0x2B}));
  port.SetPeer(nullptr);
}

}  // namespace
}  // namespace flash::testing
