#include <gtest/gtest.h>

#include <filesystem>

#include "line_fixture.h"
#include "serial/posix_serial_port.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace flash::testing {
namespace {

// The line's real port class on a pty, which has no modem lines: the levels live in the port.
TEST(LineControlOnAPty, ResetRunsToItsEndWithSoftwareLevelsAndTheAgentRateIsSet) {
  ScopedVirtualTiming timing;
  LogCapture log;
  Pty pty;
  std::vector<std::pair<bool, bool>> seen;
  const auto previous = SetModemLineObserver([&](const std::string& device, bool dtr, bool rts) {
    if (device == pty.slave()) seen.emplace_back(dtr, rts);
  });
  FakeOwningLine line;
  frontend::LineControl control{line};
  Args args;
  args.port = pty.slave();
  args.msg_waittime = 1;
  args.ser = frontend::MakeLinePort(args, 115200);
  args.ser->set_port(args.port);

  EXPECT_EQ(control.ResetBoardForce(args, *args.ser), 0);
  EXPECT_FALSE(args.ser->is_open());
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {true, true}, {false, true},
                                                      {false, false}}));
  EXPECT_EQ(timing->Sleeps(), (std::vector<double>{0.5, 0.5}));

  args.agbaud = 3200000;
  EXPECT_EQ(control.ConfigAgentBaud(args), 0);
  const auto* reopened = dynamic_cast<PosixSerialPort*>(args.ser.get());
  ASSERT_NE(reopened, nullptr);
  EXPECT_TRUE(reopened->is_open());
  EXPECT_EQ(reopened->DeviceBaudrate(), 3200000);
  control.CloseSer(args);
  SetModemLineObserver(previous);
}

// A port named ttyACM that is a link to a pty has no USB device behind it: no ROM port, and it
// opens and resets like the pty itself.
TEST(LineControlOnAPty, AnAcmNamedLinkToAPtyIsNoRomPortAndOpensAndResets) {
  ScopedVirtualTiming timing;
  LogCapture log;
  Pty pty;
  TempDir dir;
  const std::string link = dir.File("ttyACM7");
  std::filesystem::create_symlink(pty.slave(), link);
  FakeOwningLine line;
  frontend::LineControl control{line};
  Args args;
  args.port = link;
  args.msg_waittime = 1;
  args.ser = frontend::MakeLinePort(args, 115200);
  args.ser->set_port(args.port);

  EXPECT_EQ(control.OpenSer(args), 0);
  EXPECT_TRUE(args.ser->is_open());
  EXPECT_EQ(args.rom_vcom_flag, 0);
  EXPECT_EQ(args.ser->rom_vcom_flag(), 0);
  EXPECT_TRUE(log.Contains("UpdateRomVComFlag invalid"));
  control.CloseSer(args);
  EXPECT_EQ(control.ResetBoardForce(args, *args.ser), 0);
  EXPECT_FALSE(args.ser->is_open());
}

}  // namespace
}  // namespace flash::testing
