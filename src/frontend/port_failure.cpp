/*
 * Rethrows the exception being handled so that a serial error and any other failure each get their
 * own port line and fatal line.
 */
#include "frontend/port_failure.h"

#include "common/exception_text.h"
#include "common/format.h"
#include "serial/serial_port.h"

namespace flash::frontend {

void LogPortFailure(pelisk::Logger& log, const std::string& port, const char* fatal, bool port_line_for_any) {
  try {
    // If no exception is in flight, this rethrow calls std::terminate.
    throw;
  } catch (const SerialError& error) {
    log.logDebug(Format("args.ser.port :%s", port.c_str()));
    log.logCritical(Format("%s: %s", fatal, error.what()));
  } catch (...) {
    if (port_line_for_any) log.logDebug(Format("args.ser.port :%s", port.c_str()));
    log.logCritical(fatal);
    log.logDebug(ExceptionInFlight());
  }
}

}  // namespace flash::frontend
