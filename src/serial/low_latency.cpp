#include "serial/low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace flash {
namespace {

// Never destroyed, as a line thread the host left running at exit may still open a port.
struct RequestSlot {
  std::mutex mutex;
  LowLatencyRequest request;
  std::set<dev_t> refusals_reported;  // by the tty's device number, whatever name opened it
};

dev_t DeviceOf(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? info.st_rdev : dev_t(0);
}

RequestSlot& Slot() {
  static auto& slot = *new RequestSlot();
  return slot;
}

}  // namespace

int RequestLowLatency(int fd) {
  serial_struct info{};
  if (ioctl(fd, TIOCGSERIAL, &info) != 0) return errno;
  if ((info.flags & ASYNC_LOW_LATENCY) != 0) return 0;
  info.flags |= ASYNC_LOW_LATENCY;
  if (ioctl(fd, TIOCSSERIAL, &info) != 0) return errno;
  return 0;
}

LowLatencyRequest SetLowLatencyRequest(LowLatencyRequest request) {
  std::lock_guard lock(Slot().mutex);
  std::swap(Slot().request, request);
  Slot().refusals_reported.clear();
  return request;
}

int MakeLowLatencyRequest(int fd) {
  LowLatencyRequest request;
  {
    std::lock_guard lock(Slot().mutex);
    request = Slot().request;
  }
  const int error = request ? request(fd) : RequestLowLatency(fd);
  if (error == 0) return 0;
  std::lock_guard lock(Slot().mutex);
  return Slot().refusals_reported.insert(DeviceOf(fd)).second ? error : 0;
}

}  // namespace flash
