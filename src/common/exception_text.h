#pragma once
// Names the exception being handled, for the log line of a handler that catches anything: a
// catch-all that only says "except" loses what went wrong.
#include <string>

namespace flash {

// "exception <type>: <message>" for the exception in flight (a std::exception's readable type
// and what()); "exception <type>" for one of another type. Call it only inside a handler.
std::string ExceptionInFlight();

}  // namespace flash
