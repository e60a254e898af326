#include "serial/device_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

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

// How many times a claim looks for the lock file before it gives up: a look after the first
// means another process made, removed or replaced the file meanwhile.
constexpr int kClaimRounds = 8;

[[noreturn]] void FailOn(const char* what, const std::string& path, const std::string& device, int error,
                         const char* advice = "") {
  throw SerialError(Format("could not lock port %s: %s %s: [Errno %d] %s%s", device.c_str(), what, path.c_str(),
                           error, std::strerror(error), advice));
}

[[noreturn]] void FailOnTheFolder(const std::string& folder, const std::string& device, int error) {
  FailOn("cannot make a lock file in", folder, device, error,
         "; the lock folder must be writable by every user that runs lines, as /run/lock is on a standard system");
}

[[noreturn]] void FailInUse(const std::string& device, const std::string& path) {
  throw SerialError(Format("could not open port %s: the device is in use by another line or program (lock %s)",
                           device.c_str(), path.c_str()));
}

// "user nobody", or "uid 4242" for a user the system has no name for.
std::string UserText(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return Format("user %s", found->pw_name);
  }
  return Format("uid %u", unsigned(uid));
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

[[noreturn]] void FailToMakeIn(const std::string& folder, const std::string& device, int error) {
  if (error == EACCES || error == EPERM || error == EROFS) FailOnTheFolder(folder, device, error);
  FailOn("cannot make a lock file in", folder, device, error);
}

// Locks the new lock file `fd` while its mode (0600) lets only its maker open it, then, whatever
// the umask, opens it to other users: they must be able to open it to see the lock. Where it
// cannot be locked, `fd` is closed and the claim refused.
void HoldNewLockFile(int fd, const std::string& path, const std::string& device) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    fchmod(fd, 0644);
    return;
  }
  const int error = errno;
  ::close(fd);
  FailOn("cannot lock the new lock file for", path, device, error);
}

// 0 when the file named `name` is now at `path` too, else why not.
int LinkError(const std::string& name, const std::string& path, int flags) {
  return linkat(AT_FDCWD, name.c_str(), AT_FDCWD, path.c_str(), flags) == 0 ? 0 : errno;
}

// The held new lock file `fd` once its link to `path` ended with `link_error`: `fd` when it is in
// place, else -1 (`fd` closed) where another process made the file as this one made it.
int InPlaceOrNot(int fd, int link_error, const std::string& path, const std::string& device) {
  if (link_error == 0) return fd;
  ::close(fd);
  if (link_error != EEXIST) FailOn("cannot link the new lock file to", path, device, link_error);
  return -1;
}

// As MakeHeldLockFile, for a folder whose file system makes no unnamed file, or where there is no
// /proc to link one through: the file is made under a temporary name of its own, short, so every
// lock file name that fits the file system can be made, and the name goes on every way out. Only
// a claim killed before that leaves it behind. It never ends in ".lock", so no lock file has it.
int MakeHeldNamedLockFile(const std::string& path, const std::string& folder, const std::string& device) {
  std::string name = folder + "/flashtool.XXXXXX";  // always a new file: a name planted there is never opened
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) FailToMakeIn(folder, device, errno);
  const struct RemoveName {
    const std::string& name;
    ~RemoveName() { unlink(name.c_str()); }
  } remove_name{name};
  HoldNewLockFile(fd, path, device);
  return InPlaceOrNot(fd, LinkError(name, path, 0), path, device);
}

// A new lock file at `path` in `folder`, held through the returned descriptor before any other
// process can find it there: it is made with no name (O_TMPFILE), locked, then linked in place
// through /proc, so a claim killed at any moment leaves nothing behind but, at most, the lock
// file itself. -1 when another process made the file as this one made it.
int MakeHeldLockFile(const std::string& path, const std::string& folder, const std::string& device) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    if (error == EOPNOTSUPP || error == EISDIR) return MakeHeldNamedLockFile(path, folder, device);
    FailToMakeIn(folder, device, error);
  }
  HoldNewLockFile(fd, path, device);
  // Linking a descriptor itself (AT_EMPTY_PATH) needs a privilege; its /proc name needs none. The
  // name is this thread's: /proc/self names the main thread, whose descriptor table a thread may
  // not share (unshare(CLONE_FILES)), so the same number there can be another file, which would
  // go in place. /proc/self only where there is no /proc/thread-self (kernels before 3.17).
  const char* const table = access("/proc/thread-self", F_OK) == 0 ? "/proc/thread-self/fd/" : "/proc/self/fd/";
  const int link_error = LinkError(table + std::to_string(fd), path, AT_SYMLINK_FOLLOW);
  if (link_error == ENOENT) {  // no /proc (a folder that went meanwhile fails the named way too)
    ::close(fd);
    return MakeHeldNamedLockFile(path, folder, device);
  }
  return InPlaceOrNot(fd, link_error, path, device);
}

// The lock file at `path` in `folder`, opened: the one in place (reading is all flock needs, so
// a file another user made can be seen held), else a new one that this call `made` and holds.
// fd is -1 when another process made the file between the two looks.
struct OpenedLockFile {
  int fd;
  bool made;
};

OpenedLockFile OpenLockFile(const std::string& path, const std::string& folder, const std::string& device) {
  const int fd = ::open(path.c_str(), kLockOpenFlags);
  if (fd >= 0) return {RegularOrFail(fd, path, device), false};
  const int open_error = errno;
  if (open_error == EACCES && faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0) {
    FailOnTheFolder(folder, device, EACCES);  // no file in it can be reached
  }
  if (open_error != ENOENT && open_error != ENOTDIR) FailOn("cannot open the lock file", path, device, open_error);
  return {MakeHeldLockFile(path, folder, device), true};
}

// Another user's lock file that no one holds (`fd` locks it), so no live claim's: every claim
// holds the file it makes before it is in place. Its owner could remove it while we held it, and
// the next claim would make a fresh one. It goes, so a file of our own can take its place, where
// the kernel lets us remove it (the answer says what went, for the claim's refusal should no
// later look hold the file either); elsewhere the claim is refused.
std::string RemoveForeignLockFile(int fd, uid_t owner, const std::string& path, const std::string& device) {
  const bool removed = unlink(path.c_str()) == 0;
  const int error = errno;
  ::close(fd);
  if (removed || error == ENOENT) {
    return Format("belonged to %s, no one held it and it was removed", UserText(owner).c_str());
  }
  if (error == EPERM || error == EACCES) {
    throw SerialError(Format("could not lock port %s: the lock file %s belongs to %s and cannot be replaced: "
                             "[Errno %d] %s",
                             device.c_str(), path.c_str(), UserText(owner).c_str(), error, std::strerror(error)));
  }
  FailOn("cannot remove another user's lock file", path, device, error);
}

// Whether a claim holds the file now at `path`. The look takes a shared lock, which a claim's
// exclusive one refuses, so two claims looking at once do not take each other for a holder.
bool HeldByAClaim(const std::string& path) {
  const int fd = ::open(path.c_str(), kLockOpenFlags);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

std::string ChooseLockFolder(std::span<const std::string_view> candidates) {
  for (const std::string_view candidate : candidates.first(candidates.size() - 1)) {
    const std::string folder(candidate);
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return folder;
  }
  return std::string(candidates.back());
}

DeviceLock::DeviceLock(const std::string& device, const std::string& folder)
    : device_(device), path_(folder + "/" + LockFileName(device)) {
  bool claim_seen = false;
  std::string why;
  for (int round = 0; round < kClaimRounds; ++round) {
    const std::optional<Miss> miss = TryHold(folder);
    if (!miss) return;
    claim_seen = claim_seen || miss->to_a_claim;
    why = miss->why;
  }
  if (claim_seen) FailInUse(device_, path_);
  throw SerialError(Format("could not lock port %s: the lock file %s could not be held in %d tries: the last time "
                           "it %s",
                           device_.c_str(), path_.c_str(), kClaimRounds, why.c_str()));
}

std::optional<DeviceLock::Miss> DeviceLock::TryHold(const std::string& folder) {
  const auto [fd, made] = OpenLockFile(path_, folder, device_);
  if (fd < 0) return Miss{true, ""};  // the process that made the file is claiming it
  // The file this call made was held before it was in place, and is its own whatever owner the
  // file system records for it (NFS squashing root, a mount with a forced uid, an fsuid other
  // than the euid).
  if (made) {
    fd_ = fd;
    return std::nullopt;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    // Whoever owns the file: a held file is a claim.
    if (error == EWOULDBLOCK) FailInUse(device_, path_);
    FailOn("cannot lock", path_, device_, error);
  }
  // The holder before may have removed the file between our open and our lock: only a lock on
  // the file still in place counts.
  struct stat held {};
  struct stat current {};
  if (fstat(fd, &held) != 0 || lstat(path_.c_str(), &current) != 0 || held.st_dev != current.st_dev ||
      held.st_ino != current.st_ino) {
    ::close(fd);
    if (HeldByAClaim(path_)) FailInUse(device_, path_);
    return Miss{false, "was removed or replaced between its opening and its lock"};
  }
  // Root may remove any file, so a root file that no one holds is as good as one's own too.
  if (held.st_uid != geteuid() && held.st_uid != 0) {
    return Miss{false, RemoveForeignLockFile(fd, held.st_uid, path_, device_)};
  }
  fd_ = fd;
  return std::nullopt;
}

DeviceLock::~DeviceLock() {
  // Removed while still locked, so the next holder cannot lock a file no longer in place.
  unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace flash
