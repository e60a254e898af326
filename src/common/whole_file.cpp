#include "common/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace flash {
namespace {

std::optional<Bytes> Refused(const std::string& path, const std::string& reason, std::string* why) {
  if (why) *why = path + ": " + reason;
  return std::nullopt;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<Bytes> ReadWholeFile(const std::string& path, std::string* why, size_t max_size) {
  // O_NONBLOCK: a FIFO put where a file is expected must not hang the open; it is refused below.
  const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (file.get() < 0 || fstat(file.get(), &info) != 0) {
    return Refused(path, std::string("cannot be opened: ") + std::strerror(errno), why);
  }
  if (!S_ISREG(info.st_mode)) return Refused(path, "not a regular file", why);
  const std::string too_large = "larger than " + std::to_string(max_size) + " bytes";
  if (uint64_t(info.st_size) > max_size) return Refused(path, too_large, why);
  Bytes bytes;
  bytes.reserve(size_t(info.st_size));
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileReadError(path + ": read failed: " + std::strerror(errno));
    if (got == 0) return bytes;
    // A file that grows while it is read is held to the bound too.
    if (size_t(got) > max_size - bytes.size()) return Refused(path, too_large, why);
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}

}  // namespace flash
