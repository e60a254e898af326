#include "serial/low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <mutex>

namespace flash {
namespace {

std::mutex g_request_mutex;
LowLatencyRequest g_request;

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
  std::lock_guard lock(g_request_mutex);
  std::swap(g_request, request);
  return request;
}

int MakeLowLatencyRequest(int fd) {
  LowLatencyRequest request;
  {
    std::lock_guard lock(g_request_mutex);
    request = g_request;
  }
  return request ? request(fd) : RequestLowLatency(fd);
}

}  // namespace flash
