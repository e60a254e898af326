#pragma once
// Small helpers of the front end: the fatal-error exception, the integer converters of the
// command line's options, and the rendering of bytes for log lines.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace flash::frontend {

// A failure that ends the standalone command line; nothing in the core raises it.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
  // "<message> (result was 0x1a)": the code in hexadecimal, "-0x1" for a negative one.
  static FatalError WithResult(const std::string& message, int64_t result);
};

// Writes " lineno: <lineno> " to the log module `ModName`; a probe for a host's log setup.
void TestLog(const std::string& ModName, const std::string& lineno);

// b'\x00\xab': every byte escaped.
std::string trans(const Bytes& bytes);

// An integer in the base its prefix names (0x, 0o, 0b, else decimal). Throws
// std::invalid_argument for any other text, std::overflow_error beyond 64 bits.
int64_t arg_auto_int(std::string_view x);

// A hexadecimal integer (0x optional) from 0 to 0xFFFFFFFF, for flash addresses and lengths.
// Throws std::invalid_argument: "<text> large than int32" above the range, "<text> is
// negative" below it, and the parser's message for a text that is no hexadecimal number.
int64_t StringToInt(std::string_view strVar);

}  // namespace flash::frontend
