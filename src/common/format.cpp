/*
 * Measures the text with a first vsnprintf on a copy of the arguments, then writes it into a
 * string of exactly that size.
 */
#include "common/format.h"

#include <cstdarg>
#include <cstdio>

namespace flash {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    text.resize(static_cast<size_t>(needed));
    // The extra byte is room for the terminating NUL that std::string keeps after its data.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

}  // namespace flash
