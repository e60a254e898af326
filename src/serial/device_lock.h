#pragma once
// An inter-process lock on a serial device, taken before the device is opened: opening a tty
// raises DTR and RTS, which resets a board that another line or program is burning, and as root
// neither TIOCEXCL nor a lock on the open tty comes early enough to prevent that.
// The lock is a file named after the device's canonical path in the lock folder, held with
// flock for the object's lifetime and dropped by the kernel when its process dies. Two ports
// of one process exclude each other the same way. The file is the claiming user's own where the
// claim makes it: in a shared (sticky) folder no other user can remove it from under the claim.
// A root file that no one holds is held as it is: root may remove any file anyway.
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace flash {

// Where the lock folder is, in order: the first of these that exists as a folder, else the
// last. Chosen by what the machine has, never by who runs the tool, so every user's claim on
// a device meets the same file.
inline constexpr std::array<std::string_view, 3> kLockFolderCandidates{"/run/lock", "/var/lock", "/tmp"};

// `candidates` is not empty.
std::string ChooseLockFolder(std::span<const std::string_view> candidates = kLockFolderCandidates);

class DeviceLock {
 public:
  // Throws SerialError naming `device` when another holder has it, when `folder` takes no
  // lock file from this user (naming the folder and why), when another user's lock file
  // that no one holds is in the way and this user may not remove it (naming file and owner),
  // and when other processes made, removed or replaced the file at every look (naming it).
  explicit DeviceLock(const std::string& device, const std::string& folder = ChooseLockFolder());
  ~DeviceLock();
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  const std::string& device() const { return device_; }
  const std::string& path() const { return path_; }

 private:
  // Empty when this look at the lock file in `folder` holds it, else why it did not.
  std::string TryHold(const std::string& folder);

  const std::string device_;
  const std::string path_;
  int fd_ = -1;
};

}  // namespace flash
