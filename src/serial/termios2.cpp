/*
 * Applies line settings to an open descriptor through the kernel's termios2 ioctls. Each public
 * call reads the driver's current settings, changes only the fields it owns and writes the whole
 * structure back, so fields it does not touch keep their values. Rate changes all go through
 * SetRate, which stores the rate as a plain number. Any ioctl failure becomes a SerialError naming
 * the step, the device and the errno text.
 */
#include "serial/termios2.h"

// Only the kernel's definitions here: <termios.h> redefines the same names.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "serial/serial_port.h"

namespace flash::termios2 {
namespace {

[[noreturn]] void Fail(const char* what, const char* device) {
  // errno is copied first, because the formatting and strerror calls that follow may overwrite it.
  const int error = errno;
  throw SerialError(Format("%s on %s: [Errno %d] %s", what, device, error, std::strerror(error)));
}

struct termios2 Get(int fd, const char* device) {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) Fail("reading the line settings", device);
  return settings;
}

void Put(int fd, const struct termios2& settings, const char* device) {
  if (ioctl(fd, TCSETS2, &settings) != 0) Fail("writing the line settings", device);
}

void SetRate(struct termios2& settings, int baud) {
  // The input-rate field sits IBSHIFT bits above the output-rate field. Both are cleared, then set
  // to BOTHER, so the driver takes c_ispeed and c_ospeed as literal bit rates. For example,
  // 3200000 is stored as it is, with no Bxxx code.
  settings.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = speed_t(baud);
  settings.c_ospeed = speed_t(baud);
}

}  // namespace

void ConfigureRaw(int fd, int baud, const char* device) {
  struct termios2 settings = Get(fd, device);
  settings.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                IXANY | INPCK | IUCLC | IMAXBEL);
  settings.c_oflag &= ~tcflag_t(OPOST | ONLCR | OCRNL);
  settings.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  // With VMIN and VTIME both 0, a read returns at once with whatever is buffered, even zero bytes,
  // so time-outs are up to the polling caller.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  SetRate(settings, baud);
  Put(fd, settings, device);
}

void SetBaud(int fd, int baud, const char* device) {
  struct termios2 settings = Get(fd, device);
  SetRate(settings, baud);
  Put(fd, settings, device);
}

// Reports the input rate only; after SetRate it equals the output rate.
int ReadBaud(int fd, const char* device) { return int(Get(fd, device).c_ispeed); }

}  // namespace flash::termios2
