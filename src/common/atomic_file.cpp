#include "common/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace flash {
namespace {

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

}  // namespace

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

bool AtomicFileWriter::Open(const std::string& path, mode_t mode) {
  Discard();
  path_ = path;
  temporary_ = path + ".XXXXXX";
  fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) return false;
  // mkostemp makes the file private to its owner; the result gets the mode asked for.
  if (fchmod(fd_, mode) != 0) {
    Discard();
    return false;
  }
  failed_ = false;
  return true;
}

bool AtomicFileWriter::Write(ByteView bytes) {
  if (fd_ < 0 || failed_) return false;
  failed_ = !WriteAll(fd_, bytes);
  return !failed_;
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) return false;
  const bool synced = !failed_ && fsync(fd_) == 0;
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    unlink(temporary_.c_str());
    return false;
  }
  return SyncFolderOf(path_);
}

void AtomicFileWriter::Discard() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(temporary_.c_str());
}

bool WriteFileAtomically(const std::string& path, ByteView bytes) {
  AtomicFileWriter writer;
  return writer.Open(path) && writer.Write(bytes) && writer.Commit();
}

}  // namespace flash
