/*
 * Builds port objects for a line and moves the line to the agent rate. The old port is closed, and
 * a fresh one is made at the agent rate, preset and opened. A port name given on the command line
 * can also replace the line's port.
 */
#include "common/format.h"
#include "frontend/line_control.h"

namespace flash::frontend {

std::shared_ptr<SerialPort> MakeLinePort(const Args& args, int64_t baud) {
  auto port = MakeSerialPort();
  port->set_baudrate(int(baud));
  port->set_timeout(double(args.msg_waittime));
  // The new object takes over the claim held by the previous port object.
  if (args.ser) port->set_claim(args.ser->claim());
  return port;
}

int LineControl::ConfigAgentBaud(Args& args) {
  // An agent rate of zero means no switch, and the current port is left untouched.
  if (args.agbaud == 0) return 0;
  const std::string closed_port = PortName(args);
  if (args.ser) args.ser->close();
  LogSerClose(args, Format("ConfigAgentBaud:%s", closed_port.c_str()));

  args.ser = MakeLinePort(args, args.agbaud);
  SerialPort& ser = *args.ser;
  ser.set_port(args.port);
  Preset(args, ser);
  Log().log(Format("agbaud: %d", int(args.agbaud)));
  LogSerOpen(args, Format("ConfigAgentBaud:%s", ser.port().c_str()));
  return GuardOpening(args, [&] {
    ser.open();
    return UpdateRomVComFlag(args, ser);
  });
}

void LineControl::ReCfgPortByCli(Args& args) {
  if (args.cli_flag.value_or(0) != 1) return;
  if (!args.ser || !args.cli_port) {
    Log().logError("ReCfgPortByCli error, ser not valid ");
    return;
  }
  const std::string& cli_port = *args.cli_port;
  // An empty or unchanged name leaves both the port object and args.port as they are.
  if (cli_port.empty() || cli_port == args.port) return;
  args.ser->set_port(cli_port);
  args.port = cli_port;
  Log().logDebug(Format("ReCfgPortByCli args.ser.port :%s", args.ser->port().c_str()));
}

}  // namespace flash::frontend
