#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "line_fixture.h"
#include "common/tarvel.h"
#include "support/temp_dir.h"

namespace flash::testing {
namespace {
namespace fs = std::filesystem;

// Device files and the sysfs entries behind them, in a temporary folder: ttyACM0 is the
// chip ROM's port, ttyACM1 another maker's CDC port, ttyACM2 a device file sysfs knows
// nothing about, ttyUSB0 a USB-serial adapter; ttyACM9 does not exist.
class RomPortTest : public ::testing::Test {
 protected:
  RomPortTest() {
    AcmPort("ttyACM0", frontend::RomUsbVendorId);
    AcmPort("ttyACM1", 0x0403);
    Touch(Dev("ttyACM2"));
    Touch(Dev("ttyUSB0"));
    port->set_port(Dev("ttyACM0"));
    args.port = port->port();
  }

  std::string Dev(const std::string& name) const { return dir.File("dev/" + name); }
  static void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "";
  }
  void AcmPort(const std::string& name, uint16_t vendor) const {
    Touch(Dev(name));
    const fs::path usb = dir.path() / "sys/devices/usb1" / name;
    fs::create_directories(usb / "if0");
    std::ofstream(usb / "idVendor") << std::hex << vendor << "\n";
    fs::create_directories(dir.path() / "sys/bus/usb");
    fs::create_directory_symlink(dir.path() / "sys/bus/usb", usb / "if0/subsystem");
    fs::create_directories(dir.path() / "sys/class/tty" / name);
    fs::create_directory_symlink(usb / "if0", dir.path() / "sys/class/tty" / name / "device");
  }

  TempDir dir;
  LogCapture log;
  FakeOwningLine line;
  frontend::LineControl control{line, SysfsRoots{.sys = dir.File("sys"), .dev = dir.File("dev")}};
  std::shared_ptr<FakeSerialPort> port = std::make_shared<FakeSerialPort>();
  Args args;
};

TEST_F(RomPortTest, RomVendorMarksRecordAndPortValid) {
  EXPECT_EQ(control.UpdateRomVComFlag(args, *port), 0);
  EXPECT_EQ(args.rom_vcom_flag, 1);
  EXPECT_EQ(port->rom_vcom_flag(), 1);
  EXPECT_EQ(log.Texts("Thread1"), std::vector<std::string>{"UpdateRomVComFlag valid"});
}

// Another maker's vendor id, or none because sysfs knows no USB device behind the tty.
TEST_F(RomPortTest, OtherVendorOrNoUsbDeviceMarksBothInvalid) {
  for (const std::string& name : {Dev("ttyACM1"), Dev("ttyACM2")}) {
    SCOPED_TRACE(name);
    log.Clear();
    args = Args();
    args.port = name;
    EXPECT_EQ(control.UpdateRomVComFlag(args, *port), 0);
    EXPECT_EQ(args.rom_vcom_flag, 0);
    EXPECT_EQ(port->rom_vcom_flag(), 0);
    EXPECT_EQ(log.Texts("Thread1"), std::vector<std::string>{"UpdateRomVComFlag invalid"});
  }
}

TEST_F(RomPortTest, PortWithoutTtyAcmInItsNameIsNotTested) {
  args.port = Dev("ttyUSB0");
  EXPECT_EQ(control.UpdateRomVComFlag(args, *port), 0);
  EXPECT_FALSE(args.rom_vcom_flag);
  EXPECT_FALSE(port->rom_vcom_flag());
  EXPECT_TRUE(log.Texts().empty());
}

TEST_F(RomPortTest, DeviceThatCannotBeFoundIsAParameterError) {
  // A pattern is no device: "*" and "?" must not pick ttyACM0.
  for (const std::string& name : {Dev("ttyACM9"), Dev("ttyACM*"), Dev("ttyACM?"), Dev("ttyACM[0]")}) {
    SCOPED_TRACE(name);
    log.Clear();
    args.port = name;
    EXPECT_EQ(control.UpdateRomVComFlag(args, *port), tarvel::ParameterError);
    EXPECT_EQ(log.Texts("Thread1"), std::vector<std::string>{"UpdateRomVComFlag info dev not exist []"});
    EXPECT_FALSE(args.rom_vcom_flag);
    EXPECT_FALSE(port->rom_vcom_flag());
  }
}

TEST_F(RomPortTest, MarkIsReusedForTheSamePortAndTestedAgainForAnother) {
  ASSERT_EQ(control.UpdateRomVComFlag(args, *port), 0);
  // The same port on a new port object: the stored mark, without a look-up.
  fs::remove_all(dir.path() / "sys");
  FakeSerialPort reopened(port->port());
  log.Clear();
  EXPECT_EQ(control.UpdateRomVComFlag(args, reopened), 0);
  EXPECT_EQ(reopened.rom_vcom_flag(), 1);
  EXPECT_TRUE(log.Texts().empty());

  // Another port: the mark of the first says nothing about it.
  AcmPort("ttyACM1", 0x0403);
  args.port = Dev("ttyACM1");
  FakeSerialPort other(args.port);
  EXPECT_EQ(control.UpdateRomVComFlag(args, other), 0);
  EXPECT_EQ(other.rom_vcom_flag(), 0);
  EXPECT_EQ(args.rom_vcom_flag, 0);

  // A port that is no ACM port carries no mark at all.
  args.port = Dev("ttyUSB0");
  FakeSerialPort adapter(args.port);
  EXPECT_EQ(control.UpdateRomVComFlag(args, adapter), 0);
  EXPECT_FALSE(adapter.rom_vcom_flag());
  EXPECT_FALSE(args.rom_vcom_flag);
}

TEST_F(RomPortTest, AMarkTheRecordCameWithGoesOnThePortWithoutALookUp) {
  args.port = Dev("ttyACM9");
  args.rom_vcom_flag = 1;
  EXPECT_EQ(control.UpdateRomVComFlag(args, *port), 0);
  EXPECT_EQ(port->rom_vcom_flag(), 1);
  EXPECT_EQ(args.rom_vcom_flag, 1);
}

TEST_F(RomPortTest, OpenSerOfTheRomPortMarksItAndOneThatFailsItsTestIsClosed) {
  args.ser = port;
  EXPECT_EQ(control.OpenSer(args), 0);
  EXPECT_EQ(args.ser->rom_vcom_flag(), 1);
  EXPECT_TRUE(port->is_open());
  control.CloseSer(args);

  port->set_port(Dev("ttyACM9"));
  args.port = port->port();
  EXPECT_EQ(control.OpenSer(args), tarvel::ParameterError);
  EXPECT_FALSE(port->is_open());
}

}  // namespace
}  // namespace flash::testing
