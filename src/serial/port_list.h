#pragma once
// The host's serial ports as the kernel's sysfs describes them, in the form a pyserial-style
// listing gives: device path, description and hardware-id text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flash {

struct PortInfo {
  std::string device;       // "/dev/ttyACM0"
  std::string name;         // "ttyACM0"
  std::string description = "n/a";  // USB product (and interface), else the name
  // "USB VID:PID=1A2B:0001 SER=123 LOCATION=1-1.2:1.0" for USB devices (hexadecimal in upper
  // case, SER and LOCATION only when known), the id of a PnP device, else "n/a".
  std::string hwid = "n/a";
  std::optional<uint16_t> vid;
  std::optional<uint16_t> pid;
  std::optional<std::string> serial_number;
  std::optional<std::string> location;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> interface;
  std::string subsystem;  // "usb", "usb-serial", "pnp", ...
};

// Where the kernel's views live; tests point them at a fake tree.
struct SysfsRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
};

// The ports with a device behind them, sorted by device path (platform placeholders such as
// unused ttyS ports are left out).
std::vector<PortInfo> ListSerialPorts(const SysfsRoots& roots = {});
// What sysfs tells about one device path (links resolved); nullopt when it is no tty.
std::optional<PortInfo> DescribeSerialPort(const std::string& device, const SysfsRoots& roots = {});
// The USB vendor id of a tty device; nullopt when no USB device is behind it.
std::optional<uint16_t> UsbVendorId(const std::string& device, const SysfsRoots& roots = {});

}  // namespace flash
