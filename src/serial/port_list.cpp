/*
 * Builds serial-port descriptions from sysfs: each tty under class/tty is followed through its
 * device link, sorted by the subsystem that link's hardware belongs to, and filled from that
 * hardware's attribute files. USB ports read their descriptors from the USB device folder, PnP
 * ports their id, amba ports their folder name. ListSerialPorts walks every tty,
 * DescribeSerialPort first resolves a device path to its sysfs name, and UsbVendorId builds on
 * DescribeSerialPort. A file that is missing or does not parse leaves its field unset rather than
 * failing.
 */
#include "serial/port_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/format.h"

namespace flash {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> ReadLine(const fs::path& folder, const char* file) {
  std::ifstream in(folder / file);
  std::string line;
  // Only the first line is read. A missing or empty file gives nullopt, while a file holding just
  // a newline gives an empty string.
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<uint16_t> ReadHex16(const fs::path& folder, const char* file) {
  const auto text = ReadLine(folder, file);
  if (!text || text->empty()) return std::nullopt;
  try {
    size_t used = 0;
    const unsigned long value = std::stoul(*text, &used, 16);
    // Trailing text and values above 16 bits are refused: "1a2b" gives 0x1A2B, but "1a2bz" and
    // "10000" give nullopt.
    if (used != text->size() || value > 0xFFFF) return std::nullopt;
    return uint16_t(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<fs::path> Resolve(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

void FillUsbInfo(PortInfo& info, const fs::path& interface_path) {
  // interface_path is the USB interface folder, and its parent holds the device's descriptors.
  const fs::path usb_device = interface_path.parent_path();
  // A missing or unparsable count counts as one interface, so the location falls back to the
  // device folder.
  int interfaces = 1;
  if (const auto count = ReadLine(usb_device, "bNumInterfaces")) {
    try {
      interfaces = std::stoi(*count);
    } catch (const std::exception&) {
    }
  }
  info.vid = ReadHex16(usb_device, "idVendor");
  info.pid = ReadHex16(usb_device, "idProduct");
  info.serial_number = ReadLine(usb_device, "serial");
  // A device with several interfaces (a multi-port adapter) is told apart by its interface.
  info.location = (interfaces > 1 ? interface_path : usb_device).filename().string();
  info.manufacturer = ReadLine(usb_device, "manufacturer");
  info.product = ReadLine(usb_device, "product");
  info.interface = ReadLine(interface_path, "interface");

  if (info.interface) {
    // An interface with no product reads "None - <interface>".
    info.description = info.product.value_or("None") + " - " + *info.interface;
  } else if (info.product) {
    info.description = *info.product;
  } else {
    info.description = info.name;
  }
  // A missing id prints as 0000. The location is always set above, so dereferencing it here is
  // sound.
  info.hwid = Format("USB VID:PID=%04X:%04X", info.vid.value_or(0), info.pid.value_or(0));
  if (info.serial_number) info.hwid += " SER=" + *info.serial_number;
  info.hwid += " LOCATION=" + *info.location;
}

// The tty's name in sysfs: a link such as /dev/serial/by-id/... names the device it points at.
std::string TtyName(const std::string& device) {
  const auto resolved = Resolve(device);
  return (resolved ? *resolved : fs::path(device)).filename().string();
}

// `hardware` is the device behind the tty; a tty without any (a pty) is a port with
// nothing known about it.
PortInfo Describe(const std::string& device, const std::string& name, const std::optional<fs::path>& hardware) {
  PortInfo info;
  info.device = device;
  info.name = name;
  if (!hardware) return info;
  const fs::path& device_path = *hardware;
  // The subsystem is the name of the folder its link points to. If the link does not resolve, it
  // stays empty, no branch matches and description and hwid stay "n/a".
  if (const auto subsystem = Resolve(device_path / "subsystem")) info.subsystem = subsystem->filename().string();

  if (info.subsystem == "usb-serial") {
    // A usb-serial tty's hardware is a port node below the USB interface, so its parent is the
    // interface.
    FillUsbInfo(info, device_path.parent_path());
  } else if (info.subsystem == "usb") {
    FillUsbInfo(info, device_path);
  } else if (info.subsystem == "pnp") {
    info.description = name;
    info.hwid = ReadLine(device_path, "id").value_or("n/a");
  } else if (info.subsystem == "amba") {
    info.description = name;
    info.hwid = device_path.filename().string();
  }
  return info;
}

}  // namespace

std::optional<PortInfo> DescribeSerialPort(const std::string& device, const SysfsRoots& roots) {
  const std::string name = TtyName(device);
  const fs::path tty = fs::path(roots.sys) / "class" / "tty" / name;
  std::error_code error;
  // An error while checking counts as "not there".
  if (!fs::exists(tty, error)) return std::nullopt;
  return Describe(device, name, Resolve(tty / "device"));
}

std::vector<PortInfo> ListSerialPorts(const SysfsRoots& roots) {
  std::vector<PortInfo> ports;
  std::error_code error;
  // A missing class/tty folder sets the error and yields no entries, so the list comes back empty.
  for (const auto& entry : fs::directory_iterator(fs::path(roots.sys) / "class" / "tty", error)) {
    const std::string name = entry.path().filename().string();
    const auto device_path = Resolve(entry.path() / "device");
    if (!device_path) continue;  // no hardware behind it
    PortInfo info = Describe((fs::path(roots.dev) / name).string(), name, *device_path);
    if (info.subsystem == "platform") continue;  // placeholders the kernel makes for absent ports
    ports.push_back(std::move(info));
  }
  // The order is by string, so "/dev/ttyUSB10" sorts before "/dev/ttyUSB2".
  std::sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return a.device < b.device; });
  return ports;
}

std::optional<uint16_t> UsbVendorId(const std::string& device, const SysfsRoots& roots) {
  const auto info = DescribeSerialPort(device, roots);
  // Also nullopt when the path is no tty, is not USB, or its idVendor does not parse.
  return info ? info->vid : std::nullopt;
}

}  // namespace flash
