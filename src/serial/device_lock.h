#pragma once
// An inter-process lock on a serial device, taken before the device is opened: opening a tty
// raises DTR and RTS, which resets a board that another line or program is burning, and as root
// neither TIOCEXCL nor a lock on the open tty comes early enough to prevent that.
// The lock is a file named after the device's canonical path in the system's lock folder, held
// with flock for the object's lifetime and dropped by the kernel when its process dies. Two
// ports of one process exclude each other the same way.
#include <string>
#include <vector>

namespace flash {

// The folders tried in order: the system's lock folder, then the temporary folder for a user
// the lock folder takes no file from.
const std::vector<std::string>& SystemLockFolders();

class DeviceLock {
 public:
  // Throws SerialError naming `device` when another holder has it, or when no folder takes
  // the lock file.
  explicit DeviceLock(const std::string& device, const std::vector<std::string>& folders = SystemLockFolders());
  ~DeviceLock();
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  const std::string& device() const { return device_; }
  const std::string& path() const { return path_; }

 private:
  bool TryHold(int fd, const std::string& path, const std::string& device);

  const std::string device_;
  int fd_ = -1;
  std::string path_;
};

}  // namespace flash
