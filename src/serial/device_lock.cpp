#include "serial/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "serial/serial_port.h"

namespace flash {
namespace {

// The whole path, escaped, so neither /dev/pts/3 and /dev/ttyS3 nor a/b and a%2Fb share a file.
std::string LockFileName(const std::string& device) {
  std::string name = "flashtool.";
  for (const char c : device) {
    if (c == '/') {
      name += "%2F";
    } else if (c == '%') {
      name += "%25";
    } else {
      name += c;
    }
  }
  return name + ".lock";
}

[[noreturn]] void FailOn(const char* what, const std::string& path, const std::string& device, int error) {
  throw SerialError(Format("could not lock port %s: %s %s: [Errno %d] %s", device.c_str(), what, path.c_str(),
                           error, std::strerror(error)));
}

// Anyone may plant a name in the lock folder: a link is not followed, and neither a FIFO (whose
// open would wait for a writer) nor a device is taken for the lock file.
constexpr int kLockOpenFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

int RegularOrFail(int fd, const std::string& path, const std::string& device) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    FailOn("cannot inspect the lock file", path, device, error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw SerialError(Format("could not lock port %s: the lock file %s is not a regular file", device.c_str(),
                             path.c_str()));
  }
  return fd;
}

// The lock file at `path`: the one in place (reading is all flock needs, so a file another user
// made still counts), else a new one. -1 when the folder takes no new file.
int OpenLockFile(const std::string& path, const std::string& device) {
  for (;;) {
    int fd = ::open(path.c_str(), kLockOpenFlags);
    if (fd >= 0) return RegularOrFail(fd, path, device);
    if (errno != ENOENT && errno != ENOTDIR) FailOn("cannot open the lock file", path, device, errno);
    fd = ::open(path.c_str(), kLockOpenFlags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      fchmod(fd, 0644);  // whatever the umask: other users must be able to open it to see the lock
      return fd;
    }
    if (errno != EEXIST) return -1;
    // Another process made it meanwhile: open that one.
  }
}

}  // namespace

const std::vector<std::string>& SystemLockFolders() {
  static const auto& folders = *new std::vector<std::string>{"/run/lock", "/var/lock", "/tmp"};
  return folders;
}

DeviceLock::DeviceLock(const std::string& device, const std::vector<std::string>& folders) : device_(device) {
  std::string tried;
  for (const std::string& folder : folders) {
    const std::string path = folder + "/" + LockFileName(device);
    for (;;) {
      const int fd = OpenLockFile(path, device);
      if (fd < 0) break;
      if (TryHold(fd, path, device)) return;
    }
    tried += (tried.empty() ? "" : ", ") + folder;
  }
  throw SerialError(Format("could not lock port %s: no lock folder takes a lock file (tried %s)", device.c_str(),
                           tried.c_str()));
}

bool DeviceLock::TryHold(int fd, const std::string& path, const std::string& device) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      throw SerialError(Format("could not open port %s: the device is in use by another line or program (lock %s)",
                               device.c_str(), path.c_str()));
    }
    FailOn("cannot lock", path, device, error);
  }
  // The holder before may have removed the file between our open and our lock: only a lock on
  // the file still in place counts.
  struct stat held {};
  struct stat current {};
  if (fstat(fd, &held) == 0 && lstat(path.c_str(), &current) == 0 && held.st_dev == current.st_dev &&
      held.st_ino == current.st_ino) {
    fd_ = fd;
    path_ = path;
    return true;
  }
  ::close(fd);
  return false;
}

DeviceLock::~DeviceLock() {
  // Removed while still locked, so the next holder cannot lock a file no longer in place. A file
  // another user made may stay: it is only a name.
  unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace flash
