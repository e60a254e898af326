#pragma once
// printf-style formatting into a std::string, for log texts the callers form themselves.
#include <string>

namespace flash {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace flash
