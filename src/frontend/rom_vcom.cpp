#include <sys/utsname.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/format.h"
#include "frontend/line_control.h"
#include "common/tarvel.h"

namespace flash::frontend {
namespace {

std::string PlatformName() {
  utsname name{};
  return uname(&name) == 0 ? name.sysname : "";
}

}  // namespace

int LineControl::UpdateRomVComFlag(Args& args, SerialPort& ser) {
  if (PlatformName() != "Linux") {
    Log().logWarn("UpdateRomVComFlag  platform  not match Linux");
    return 0;
  }
  // A mark the record came with is reused as it stands; one that this test found for another
  // port says nothing about this one.
  if (args.rom_vcom_flag && args.rom_vcom_port.value_or(args.port) == args.port) {
    try {
      ser.set_rom_vcom_flag(int(*args.rom_vcom_flag));
    } catch (const std::exception&) {
      Log().log("UpdateRomVComFlag  ser.rom_vcom_flag except");
      return tarvel::ParameterError;
    }
    return 0;
  }
  args.rom_vcom_flag.reset();
  args.rom_vcom_port.reset();
  if (args.port.find("ttyACM") == std::string::npos) return 0;

  // The name is the device itself, never a pattern: "*" or "?" in it must not pick another.
  std::error_code error;
  if (!std::filesystem::exists(args.port, error)) {
    Log().log("UpdateRomVComFlag info dev not exist []");
    return tarvel::ParameterError;
  }
  // A tty that sysfs tells nothing about (a link to a pty, a container without /sys) has no
  // USB device behind it, and so no vendor id: it is no ROM port.
  std::optional<uint16_t> vid;
  try {
    vid = UsbVendorId(args.port, sysfs_);
  } catch (const std::exception&) {
    Log().log("UpdateRomVComFlag info dev info except");
    return tarvel::ParameterError;
  }
  const int flag = vid == RomUsbVendorId ? 1 : 0;
  try {
    args.rom_vcom_flag = flag;
    args.rom_vcom_port = args.port;
    ser.set_rom_vcom_flag(flag);
  } catch (const std::exception&) {
    Log().log("check_comports_vid get info.vid except");
    return tarvel::ParameterError;
  }
  Log().log(flag == 1 ? "UpdateRomVComFlag valid" : "UpdateRomVComFlag invalid");
  return 0;
}

}  // namespace flash::frontend
