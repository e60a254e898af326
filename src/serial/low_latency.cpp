#include "serial/low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <mutex>

namespace flash {
namespace {

// Never destroyed, as a line thread the host left running at exit may still open a port.
struct RequestSlot {
  std::mutex mutex;
  LowLatencyRequest request;
};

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
  return request;
}

int MakeLowLatencyRequest(int fd) {
  LowLatencyRequest request;
  {
    std::lock_guard lock(Slot().mutex);
    request = Slot().request;
  }
  return request ? request(fd) : RequestLowLatency(fd);
}

}  // namespace flash
