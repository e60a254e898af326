/*
 * Opens a path for reading only after stat shows a regular file, checks the type again with fstat
 * on the descriptor, and reads the whole file through that descriptor in 64 KiB chunks, bounded by
 * the caller's size limit.
 */
#include "common/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace flash {
namespace {

// Why the file that a stat (returning `status`) describes is not read; empty for a regular file.
std::string Unreadable(int status, const struct stat& info) {
  // Reads errno, so it has to run directly after the failed stat or fstat.
  if (status != 0) return std::string("cannot be opened: ") + std::strerror(errno);
  return S_ISREG(info.st_mode) ? "" : "not a regular file";
}

}  // namespace

RegularFile::RegularFile(const std::string& path) {
  struct stat info {};
  error_ = Unreadable(stat(path.c_str(), &info), info);
  if (!error_.empty()) return;
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) {
    error_ = std::string("cannot be opened: ") + std::strerror(errno);
    return;
  }
  // The path may have been swapped between stat and open; only the opened object's own type
  // counts.
  error_ = Unreadable(fstat(fd_, &info), info);
  if (!error_.empty()) {
    close(fd_);
    fd_ = -1;
    return;
  }
  size_ = uint64_t(info.st_size);
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) close(fd_);
}

std::optional<Bytes> ReadWholeFile(const std::string& path, std::string* why, size_t max_size) {
  const auto refused = [&](const std::string& reason) -> std::optional<Bytes> {
    if (why) *why = path + ": " + reason;
    return std::nullopt;
  };
  const RegularFile file(path);
  if (!file.is_open()) return refused(file.error());
  const std::string too_large = "larger than " + std::to_string(max_size) + " bytes";
  // The size at open is checked before any read, so a file already too large is refused without
  // reading it.
  if (file.size() > max_size) return refused(too_large);
  Bytes bytes;
  bytes.reserve(size_t(file.size()));
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = read(file.fd(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileReadError(path + ": read failed: " + std::strerror(errno));
    if (got == 0) return bytes;
    // A file that grows while it is read is held to the bound too.
    if (size_t(got) > max_size - bytes.size()) return refused(too_large);
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}

}  // namespace flash
