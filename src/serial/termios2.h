#pragma once
// Line settings through the kernel's termios2 interface, which takes any bit rate (BOTHER),
// such as 3200000, not only the fixed Bxxx set. Kept apart because <asm/termbits.h> and
// <termios.h> cannot share a translation unit.

namespace flash::termios2 {

// Raw 8N1 without flow control or line processing, reads never block in the driver (the
// caller polls), at `baud` bit/s. Throws SerialError naming `device`.
void ConfigureRaw(int fd, int baud, const char* device);
void SetBaud(int fd, int baud, const char* device);
// The input rate the driver holds.
int ReadBaud(int fd, const char* device);

}  // namespace flash::termios2
