#include "support/fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace flash::testing {

std::string MakeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
  return path;
}

void ReleaseFifo(const std::string& path) {
  // Non-blocking: it succeeds only while a reader is there, which is the case it is for.
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
}

}  // namespace flash::testing
