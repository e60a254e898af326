#pragma once
// Low-latency mode of a serial driver: many USB serial adapters hold short input for their
// latency timer (16 ms by default on a widespread family) before passing it on, which would add
// that much to each of the protocol's short answers. The serial driver's low-latency flag
// (ASYNC_LOW_LATENCY, through TIOCGSERIAL/TIOCSSERIAL) asks it to pass input on at once.
// A driver without it (a pty, a plain UART driver) or a user it refuses is no error.
#include <functional>

namespace flash {

// Sets the flag on the open tty `fd`: 0, or the errno of the refusal (ENOTTY, EINVAL, EPERM...).
int RequestLowLatency(int fd);

// What PosixSerialPort::open asks for each tty it opens: RequestLowLatency unless a test
// installed another. Installs one (an empty one restores the default) and forgets which
// refusals were reported, as they were another request's; returns the previous.
using LowLatencyRequest = std::function<int(int fd)>;
LowLatencyRequest SetLowLatencyRequest(LowLatencyRequest request);
// Makes the installed request. Returns the errno of a refusal worth reporting: the first for
// its device in this process, since a line reopens its port at every rate change and every
// command, and one line a device says it all. 0 otherwise.
int MakeLowLatencyRequest(int fd);

}  // namespace flash
