#pragma once
// The log lines of a port that failed to open or close, written alike by the line control and
// the AT reset: the port's name and the fatal line, with what went wrong.
#include <string>

#include "common/pelisk.h"

namespace flash::frontend {

// Call it only inside a handler. Writes "args.ser.port :<port>" at debug level (for an error
// other than a serial error only when `port_line_for_any`), then at critical level `fatal`,
// followed by ": " and the port layer's message for a serial error; any other error is named
// on a debug line after it.
void LogPortFailure(pelisk::Logger& log, const std::string& port, const char* fatal, bool port_line_for_any = true);

}  // namespace flash::frontend
