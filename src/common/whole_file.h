#pragma once
// Reading a whole file through a descriptor that is closed on exec, so a program that a line
// starts meanwhile (an external reset program) never inherits it.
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

// The content of the regular file at `path`. nullopt when there is no regular file there, it
// cannot be opened or it holds more than `max_size` bytes; `why`, when given, then receives
// "<path>: <reason>". A read that fails once the file is open throws FileReadError.
std::optional<Bytes> ReadWholeFile(const std::string& path, std::string* why = nullptr,
                                   size_t max_size = SIZE_MAX);

}  // namespace flash
