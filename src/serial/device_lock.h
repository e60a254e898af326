#pragma once
// An inter-process lock on a serial device, taken before the device is opened: opening a tty
// raises DTR and RTS, which resets a board that another line or program is burning, and as root
// neither TIOCEXCL nor a lock on the open tty comes early enough to prevent that.
// The lock is a file named after the device's canonical path in the lock folder, held with
// flock for the object's lifetime and dropped by the kernel when its process dies. Two ports
// of one process exclude each other the same way. The file is the claiming user's own where the
// claim makes it: in a shared (sticky) folder no other user can remove it from under the claim.
// A claim makes the file held: it makes and locks it with no name, then links it in place, so no
// one finds a live claim's file unheld, and a claim killed at any moment leaves at most the lock
// file (where the file system makes no unnamed file, or /proc is missing, the new file has a
// short temporary name until it is in place). Another user's file that no one holds is no live
// claim's (its maker died): it is removed where the kernel lets this user remove it, else the
// claim is refused. A root file that no one holds is held as it is: root may remove any file
// anyway.
// A claim that meets another claim under way answers that the device is in use: at once where
// another process holds the file in place (also one put there since this claim opened the one
// it locked), and after its last look where another process made the file as this one made it
// at some look. It gives up naming the file only where the file went or changed at every look
// and no one else was seen claiming it.
#include <array>
#include <optional>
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
  // Throws SerialError naming `device` when another holder has it or another claim on it was
  // under way, when `folder` takes no lock file from this user (naming the folder and why),
  // when another user's lock file that no one holds (its maker died) is in the way and this
  // user may not remove it (naming file and owner), and when the file was removed or replaced at
  // every look with no other claim seen (naming it).
  explicit DeviceLock(const std::string& device, const std::string& folder = ChooseLockFolder());
  ~DeviceLock();
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  const std::string& device() const { return device_; }
  const std::string& path() const { return path_; }

 private:
  // Why a look at the lock file did not hold it.
  struct Miss {
    bool to_a_claim;  // another process was claiming the device at that look
    std::string why;  // else what became of the file
  };
  // None when this look at the lock file in `folder` holds it.
  std::optional<Miss> TryHold(const std::string& folder);

  const std::string device_;
  const std::string path_;
  int fd_ = -1;
};

}  // namespace flash
