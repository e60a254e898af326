/*
 * Lists the start-up ports as free or busy, checks that the configured port is present now, and
 * sorts a port by its hardware-id text. GetComFilterFlags turns the record's filter settings into
 * one flag word, which CheckComFiltered tests together with the explicit list for each port.
 */
#include "frontend/port_filters.h"

#include <exception>

#include "common/format.h"
#include "frontend/module_values.h"
#include "serial/serial_port.h"
#include "common/pelisk.h"
#include "common/tarvel.h"

namespace flash::frontend {
namespace {

constexpr int kListBaud = 115200;
constexpr double kListTimeoutSeconds = 60;

pelisk::Logger& Log() { return pelisk::LogMgr().ModLog(ModName); }

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

const std::string& EmbeddedPortFragment() {
  // Built on the first call and never freed, so the returned reference stays valid while static
  // objects are destroyed.
  static const auto& fragment = *new std::string(Format("VID:PID=%04X:0001", RomUsbVendorId));
  return fragment;
}

void list_com(const std::vector<PortInfo>& plist) {
  pelisk::Logger& log = Log();
  log.log("----- useful serial port list ------------------------");
  if (plist.empty()) log.log("No useful port!");
  for (const PortInfo& info : plist) {
    const std::shared_ptr<SerialPort> port = MakeSerialPort();
    try {
      port->set_baudrate(kListBaud);
      port->set_timeout(kListTimeoutSeconds);
      port->set_port(info.device);
      port->open();
    } catch (const std::exception&) {
      log.log(Format("- Port : %s, busy", info.device.c_str()));
      continue;
    }
    log.log(Format("- Port : %s", port->port().c_str()));
    port->close();
  }
  log.log("");
}

int FindCom(const Args& args, const SysfsRoots& roots) {
  const std::vector<PortInfo> ports = ListSerialPorts(roots);
  if (ports.empty()) {
    Log().log("No useful port!");
    return 0;
  }
  for (const PortInfo& info : ports)
    if (info.device == args.port) return 1;
  return 0;
}

int IsEmbedCom(std::string_view hwid) { return Contains(hwid, EmbeddedPortFragment()) ? 1 : 0; }

int IsExternCom(std::string_view hwid) { return IsEmbedCom(hwid) == 1 ? 0 : 1; }

int IsExplicitCom(std::string_view hwid, const TextList& filter_explicitcom_list) {
  for (const std::string& entry : filter_explicitcom_list)
    if (!entry.empty() && Contains(hwid, entry)) return 1;
  return 0;
}

int64_t GetComFilterFlags(const Args& args) {
  int64_t flags = 0;
  if (args.filter_embedusb != 0) flags |= tarvel::FilterTypeEmbedUsb;
  if (args.filter_externcom != 0) flags |= tarvel::FilterTypeExternCom;
  if (!args.filter_explicitcom_list.empty()) flags |= tarvel::FilterTypeExplicitCom;
  return flags;
}

TextList GetComFilterExpltList(const Args& args) { return args.filter_explicitcom_list; }

int CheckComFiltered(std::string_view hwid, int64_t filter_flags, const TextList& filter_explicitcom_list) {
  // Embedded and external together match every port, because IsExternCom is the complement of
  // IsEmbedCom. The explicit filter is tried only when neither earlier check matched, and its
  // answer is final.
  if ((filter_flags & tarvel::FilterTypeEmbedUsb) && IsEmbedCom(hwid) == 1) return 1;
  if ((filter_flags & tarvel::FilterTypeExternCom) && IsExternCom(hwid) == 1) return 1;
  if (filter_flags & tarvel::FilterTypeExplicitCom) return IsExplicitCom(hwid, filter_explicitcom_list);
  return 0;
}

}  // namespace flash::frontend
