#pragma once
// Reading files the host names (configurations, images, keys, e-fuse files) through one opening
// rule, and reading such a file whole.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/bytes.h"

namespace flash {

class FileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A regular file opened for reading, closed on exec so that a program a line starts meanwhile
// (an external reset program) never inherits it. Anything else at the path is never opened: a
// serial port's open would move its modem lines. The open itself neither blocks (a FIFO swapped
// in meanwhile) nor makes a terminal the controlling terminal of a host that has none; the type
// is checked again on the open descriptor.
class RegularFile {
 public:
  explicit RegularFile(const std::string& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The size when it was opened.
  uint64_t size() const { return size_; }
  // Why it is not open: "cannot be opened: <reason>" or "not a regular file".
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string error_;
};

// The content of the regular file at `path`. nullopt when there is no regular file there, it
// cannot be opened or it holds more than `max_size` bytes; `why`, when given, then receives
// "<path>: <reason>". A read that fails once the file is open throws FileReadError.
std::optional<Bytes> ReadWholeFile(const std::string& path, std::string* why = nullptr,
                                   size_t max_size = SIZE_MAX);

}  // namespace flash
