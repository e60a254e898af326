#pragma once
// The user interrupt (Ctrl-C in the command line, KeyboardInterrupt in a Python host). Long
// waits check it; the operation boundaries turn UserInterrupt into DownloadBreakError or let
// it through, as each operation requires.
#include <functional>
#include <stdexcept>

namespace flash {

class UserInterrupt : public std::runtime_error {
 public:
  UserInterrupt() : std::runtime_error("interrupted by the user") {}
};

void RequestInterrupt();
void ClearInterrupt();
// True when an interrupt was asked, or when the installed poller reports one (the Python
// bindings install a poller that checks for a pending KeyboardInterrupt).
bool InterruptRequested();
void ThrowIfInterrupted();
void SetInterruptPoller(std::function<bool()> poller);

}  // namespace flash
