/*
 * Builds a throwaway sysfs tree and checks what ListSerialPorts, UsbVendorId and
 * DescribeSerialPort read from it through SysfsRoots, which point them at the fake sys folder.
 * Each test gets a fresh tree from the fixture constructor, and the destructor removes it.
 */
#include "serial/port_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace flash {
namespace {
namespace fs = std::filesystem;

// A sysfs tree in a temporary folder with the shapes the kernel uses: a CDC-ACM port on a
// two-interface USB device, a USB-serial adapter, a PnP UART, a platform placeholder and a
// tty without hardware.
class FakeSysfs : public ::testing::Test {
 protected:
  // The process id in the folder name keeps concurrent test processes apart, and remove_all clears
  // anything an earlier run with the same id left behind.
  FakeSysfs() : root_(fs::temp_directory_path() / ("fake_sysfs_" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    for (const char* bus : {"usb", "usb-serial", "pnp", "platform"}) fs::create_directories(sys() / "bus" / bus);
    fs::create_directories(sys() / "class" / "tty");

    const fs::path acm = sys() / "devices/pci0000:00/usb1/1-1/1-1.2";
    // bNumInterfaces carries a leading space and a 2, against the adapter's 1. The expected hwids
    // give this port LOCATION 1-1.2:1.0 and the adapter plain 1-3.
    Write(acm, {{"idVendor", "1a2b"}, {"idProduct", "0001"}, {"serial", "ABC123"}, {"bNumInterfaces", " 2"},
                {"product", "Boot ROM"}});
    Write(acm / "1-1.2:1.0", {{"interface", "CDC ACM"}});
    fs::create_directory_symlink(sys() / "bus/usb", acm / "1-1.2:1.0/subsystem");
    Tty("ttyACM0", acm / "1-1.2:1.0");

    const fs::path adapter = sys() / "devices/pci0000:00/usb1/1-3";
    Write(adapter, {{"idVendor", "0403"}, {"idProduct", "6001"}, {"serial", "FT1"}, {"bNumInterfaces", "1"},
                    {"product", "USB UART"}});
    // Here the tty's device link points at a ttyUSB0 folder below the interface, two levels under
    // the USB device that holds idVendor.
    fs::create_directories(adapter / "1-3:1.0/ttyUSB0");
    fs::create_directory_symlink(sys() / "bus/usb-serial", adapter / "1-3:1.0/ttyUSB0/subsystem");
    Tty("ttyUSB0", adapter / "1-3:1.0/ttyUSB0");

    Write(sys() / "devices/pnp0/00:01", {{"id", "PNP0501"}});
    fs::create_directory_symlink(sys() / "bus/pnp", sys() / "devices/pnp0/00:01/subsystem");
    Tty("ttyS0", sys() / "devices/pnp0/00:01");

    // This placeholder has a device link and a subsystem, yet the listing test expects it to be
    // left out.
    fs::create_directories(sys() / "devices/platform/serial8250");
    fs::create_directory_symlink(sys() / "bus/platform", sys() / "devices/platform/serial8250/subsystem");
    Tty("ttyS1", sys() / "devices/platform/serial8250");

    fs::create_directories(sys() / "class/tty/tty0");  // a console: no device link
  }
  ~FakeSysfs() override { fs::remove_all(root_); }

  fs::path sys() const { return root_ / "sys"; }
  SysfsRoots Roots() const { return {.sys = sys().string(), .dev = "/dev"}; }

  static void Write(const fs::path& folder, std::initializer_list<std::pair<const char*, const char*>> files) {
    fs::create_directories(folder);
    // Each value is written with a trailing newline, as sysfs attributes end, so the readers must
    // strip it.
    for (const auto& [name, text] : files) std::ofstream(folder / name) << text << "\n";
  }
  void Tty(const char* name, const fs::path& device) const {
    fs::create_directories(sys() / "class/tty" / name);
    fs::create_directory_symlink(device, sys() / "class/tty" / name / "device");
  }

 private:
  fs::path root_;
};

TEST_F(FakeSysfs, ListsPortsWithHardwareSortedWithPyserialStyleIds) {
  // Only three of the five ttys appear, because tty0 has no device link and ttyS1 is the
  // placeholder. They come sorted by device path.
  const auto ports = ListSerialPorts(Roots());
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].device, "/dev/ttyACM0");
  EXPECT_EQ(ports[0].hwid, "USB VID:PID=1A2B:0001 SER=ABC123 LOCATION=1-1.2:1.0");
  EXPECT_EQ(ports[0].description, "Boot ROM - CDC ACM");
  EXPECT_EQ(ports[1].device, "/dev/ttyS0");
  EXPECT_EQ(ports[1].hwid, "PNP0501");
  // A PnP device has no product file, so its description falls back to the tty name.
  EXPECT_EQ(ports[1].description, "ttyS0");
  EXPECT_EQ(ports[2].device, "/dev/ttyUSB0");
  EXPECT_EQ(ports[2].hwid, "USB VID:PID=0403:6001 SER=FT1 LOCATION=1-3");
  EXPECT_EQ(ports[2].description, "USB UART");
}

TEST_F(FakeSysfs, UsbVendorIdOnlyForTtysWithAUsbDevice) {
  EXPECT_EQ(UsbVendorId("/dev/ttyACM0", Roots()), 0x1A2B);
  EXPECT_EQ(UsbVendorId("/dev/ttyUSB0", Roots()), 0x0403);
  EXPECT_EQ(UsbVendorId("/dev/ttyS0", Roots()), std::nullopt);
  EXPECT_EQ(UsbVendorId("/dev/tty0", Roots()), std::nullopt);
  // A tty with no entry in class/tty gets neither a vendor id nor a description, while tty0, which
  // has an entry but no device link, is described with hwid n/a.
  EXPECT_EQ(UsbVendorId("/dev/ttyACM9", Roots()), std::nullopt);
  EXPECT_EQ(DescribeSerialPort("/dev/ttyACM9", Roots()), std::nullopt);
  EXPECT_EQ(DescribeSerialPort("/dev/tty0", Roots())->hwid, "n/a");
}

TEST_F(FakeSysfs, UsbDeviceWithoutSerialNumberLeavesItOut) {
  // Removing the serial file drops only the SER= field from the hwid.
  fs::remove(sys() / "devices/pci0000:00/usb1/1-3/serial");
  EXPECT_EQ(DescribeSerialPort("/dev/ttyUSB0", Roots())->hwid, "USB VID:PID=0403:6001 LOCATION=1-3");
}

}  // namespace
}  // namespace flash
