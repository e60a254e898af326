#pragma once
// Integer texts as the configuration accepts them: surrounding white space, an optional
// sign, single underscores between digits. Each parser returns nullopt for a text that is
// not in its form.
#include <cstdint>
#include <optional>
#include <string_view>

namespace flash::config {

struct ParsedInteger {
  bool negative = false;
  uint64_t low64 = 0;    // the magnitude modulo 2^64
  bool fits64 = true;    // the magnitude is below 2^64
  // The signed value modulo 2^n, for n up to 64.
  uint64_t Wrapped(unsigned bits) const;
};

// Decimal digits of any script.
std::optional<ParsedInteger> ParseDecimalText(std::string_view text);
// ASCII hexadecimal digits with an optional 0x or 0X prefix (an underscore may follow it).
std::optional<ParsedInteger> ParseHexText(std::string_view text);
// The base from the prefix: 0x hexadecimal, 0o octal, 0b binary (either case), else decimal,
// where a leading zero is allowed only in zero itself.
std::optional<ParsedInteger> ParseAutoBaseText(std::string_view text);
std::optional<double> ParseFloatText(std::string_view text);

}  // namespace flash::config
