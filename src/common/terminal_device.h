#pragma once
// Telling a terminal from other character devices without opening it: opening a serial port
// raises its DTR and RTS, which can reset the board another line is burning.
#include <sys/types.h>

namespace flash {

// Whether the character device `device` (a stat's st_rdev) belongs to one of the kernel's
// terminal drivers (serial ports, USB serial adapters, ptys, consoles), as /proc/tty/drivers
// lists them. False when that list cannot be read: the caller then knows only what an open
// tells.
bool IsTerminalDevice(dev_t device);

}  // namespace flash
