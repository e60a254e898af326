#pragma once
// The user interrupt (Ctrl-C in the command line, a signal handler's exception in a Python
// host). One request reaches every line: each thread takes it once, at its next check, however
// many threads are waiting; the operation boundaries turn UserInterrupt into
// DownloadBreakError or let it through, as each operation requires.
#include <functional>
#include <stdexcept>

namespace flash {

class UserInterrupt : public std::runtime_error {
 public:
  UserInterrupt() : std::runtime_error("interrupted by the user") {}
};

// Asks every thread to stop what it is doing. Async-signal-safe: a signal handler may call it.
void RequestInterrupt();
// The calling thread forgets the requests made so far.
void ClearInterrupt();
// True when a request was made that the calling thread has not taken yet (a thread that never
// looked before counts those that no thread has taken). Runs the installed poller first.
bool InterruptRequested();
// Takes a pending request for the calling thread: throws UserInterrupt.
void ThrowIfInterrupted();

// Marks an operation entered from outside (a host's call into the system): requests made
// before the outermost scope of a thread began are not the operation's concern.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// Called by every check, on the checking thread; true makes a request (for every thread). The
// Python modules install one that runs the host's signal handlers on its main thread.
void SetInterruptPoller(std::function<bool()> poller);

}  // namespace flash
