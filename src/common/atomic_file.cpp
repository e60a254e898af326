#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "common/terminal_device.h"

namespace flash {
namespace {

constexpr int kTemporaryNameTries = 100;
constexpr const char* kTerminalRefusal = "it is a terminal, which is never written";

bool WriteAll(int fd, ByteView bytes) {
  const uint8_t* cursor = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = write(fd, cursor, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    cursor += written;
    left -= size_t(written);
  }
  return true;
}

// The rename is durable only once the folder that holds the name is on the disk. The new file
// is in place either way: a folder that this process may not open, or whose file system cannot
// sync folders, is no failure; a failed write-back (EIO) is.
bool SyncFolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool lost = fsync(fd) != 0 && errno == EIO;
  close(fd);
  return !lost;
}

// ".XXXXXX" with six random letters or digits: unguessable, so nobody places the name first.
std::string TemporaryNameFor(const std::string& path) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string name = path + ".";
  for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
  return name;
}

bool IsTerminal(const struct stat& entry) { return S_ISCHR(entry.st_mode) && IsTerminalDevice(entry.st_rdev); }

// Where the link `path` leads: the file at the end of every link when there is one, else the
// text the link holds.
std::string LinkTarget(const std::string& path) {
  std::error_code error;
  const auto resolved = std::filesystem::canonical(path, error);
  if (!error) return resolved.string();
  return std::filesystem::read_symlink(path, error).string();
}

// A link is never replaced: the new file would take the place of a name the system or someone
// else keeps (/dev/stdout, a port's name under /dev/serial). A link to a terminal is refused as
// the terminal is.
std::string LinkRefusal(const std::string& path) {
  struct stat target {};
  const bool terminal = stat(path.c_str(), &target) == 0 && IsTerminal(target);
  return "it is a symbolic link to " + LinkTarget(path) + ": " +
         (terminal ? kTerminalRefusal : "a link is never replaced, name the file itself");
}

// Why `entry` (the lstat of `path`) is never replaced by a file; every kind but a regular file.
std::string WhyNeverReplaced(const std::string& path, const struct stat& entry) {
  const mode_t type = entry.st_mode;
  if (S_ISLNK(type)) return LinkRefusal(path);
  if (IsTerminal(entry)) return kTerminalRefusal;
  const char* kind = S_ISDIR(type)    ? "a folder"
                     : S_ISFIFO(type) ? "a FIFO"
                     : S_ISSOCK(type) ? "a socket"
                     : S_ISBLK(type)  ? "a block device"
                                      : "a device";
  return std::string("it is ") + kind + ", which is never replaced by a file";
}

}  // namespace

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

bool AtomicFileWriter::Open(const std::string& path, mode_t mode) {
  Discard();
  path_ = path;
  temporary_.clear();
  failed_ = false;
  error_.clear();
  struct stat target {};
  if (lstat(path.c_str(), &target) != 0) {
    if (errno != ENOENT) return Fail(std::strerror(errno));
    return OpenTemporary(mode);  // the umask applies to a new file
  }
  // A terminal is known without an open where the kernel lists its terminal drivers: opening
  // a serial port would move its modem lines.
  if (S_ISCHR(target.st_mode) && !IsTerminal(target)) return OpenInPlace();
  if (!S_ISREG(target.st_mode)) return Fail(WhyNeverReplaced(path, target));
  // Another user's permissions are theirs: a file they left writable for all does not stay so
  // once it holds what this user wrote.
  if (target.st_uid != geteuid()) return OpenTemporary(mode);
  // A rewritten file keeps its permissions: the temporary is private until it has them.
  if (!OpenTemporary(kPrivateFileMode)) return false;
  if (fchmod(fd_, target.st_mode & 0777 & ~(kSharedFileMode & ~mode)) != 0) {
    const int error = errno;
    Discard();
    return Fail(std::string("cannot set its permissions: ") + std::strerror(error));
  }
  return true;
}

bool AtomicFileWriter::OpenTemporary(mode_t create_mode) {
  for (int i = 0; i < kTemporaryNameTries; ++i) {
    temporary_ = TemporaryNameFor(path_);
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode);
    if (fd_ >= 0) return true;
    if (errno != EEXIST) break;
  }
  const int error = errno;
  temporary_.clear();
  return Fail(std::string("cannot create a file beside it: ") + std::strerror(error));
}

// Written where it stands, as a copy to a device is. Non-blocking only while it opens: a
// device that waits for a carrier must not hang the open. A terminal is some line's port or
// someone's console, never an output.
bool AtomicFileWriter::OpenInPlace() {
  fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd_ < 0) return Fail(std::string("cannot open the device: ") + std::strerror(errno));
  if (isatty(fd_)) {
    Discard();
    return Fail(kTerminalRefusal);
  }
  struct stat opened {};
  const bool device = fstat(fd_, &opened) == 0 && S_ISCHR(opened.st_mode);
  if (!device || fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
    Discard();
    return Fail(device ? "cannot open the device for blocking writes" : "it changed while it was opened");
  }
  return true;
}

bool AtomicFileWriter::Write(ByteView bytes) {
  if (fd_ < 0 || failed_) return false;
  failed_ = !WriteAll(fd_, bytes);
  return !failed_ || Fail(std::string("cannot write: ") + std::strerror(errno));
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) return false;
  if (failed_) {
    Discard();
    return false;
  }
  const bool in_place = temporary_.empty();
  // A device has no copy on the disk to flush (and most refuse fsync).
  if (!in_place && fsync(fd_) != 0) {
    const int error = errno;
    Discard();
    return Fail(std::string("cannot flush it to the disk: ") + std::strerror(error));
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    const int error = errno;
    if (!in_place) unlink(temporary_.c_str());
    return Fail(std::string("cannot close it: ") + std::strerror(error));
  }
  if (in_place) return true;
  // The rename replaces whatever the name is by now: a link (or anything but a file) put there
  // since Open is refused as Open refuses it. Only what appears between this look and the
  // rename is replaced unseen.
  if (struct stat now {}; lstat(path_.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
    unlink(temporary_.c_str());
    return Fail(WhyNeverReplaced(path_, now));
  }
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    unlink(temporary_.c_str());
    return Fail(std::string("cannot put it in place: ") + std::strerror(error));
  }
  return SyncFolderOf(path_) || Fail("its folder could not be flushed to the disk");
}

bool AtomicFileWriter::Fail(const std::string& reason) {
  error_ = reason;
  return false;
}

void AtomicFileWriter::Discard() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

bool WriteFileAtomically(const std::string& path, ByteView bytes, std::string* why) {
  AtomicFileWriter writer;
  const bool written = writer.Open(path) && writer.Write(bytes) && writer.Commit();
  if (!written && why) *why = writer.error();
  return written;
}

}  // namespace flash
