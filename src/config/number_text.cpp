/*
 * Turns configuration texts into numbers. Each parser first runs Body, which decodes UTF-8, strips
 * surrounding white space and takes off one leading sign, then reads the rest. The integer parsers
 * pass it to Digits with a base and a digit function. ParseFloatText instead rewrites the body as
 * ASCII and hands it to strtod_l under the C numeric locale. Integers keep the magnitude modulo
 * 2^64 plus a flag for overflow, so callers narrow them with Wrapped.
 */
#include "config/number_text.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <string>

#include "config/unicode_text.h"

namespace flash::config {

namespace {

// Strips the text and takes the sign off; nullopt when the text is not UTF-8.
std::optional<std::u32string> Body(std::string_view text, bool& negative) {
  // Text that is not valid UTF-8 makes DecodeUtf8 throw, and that becomes nullopt, so a bad byte
  // never reaches the digit loop.
  std::u32string decoded;
  try {
    decoded = DecodeUtf8(text);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  std::u32string body(Strip(decoded));
  negative = false;
  // Only one sign is taken off: in "--5" the second minus stays in the body and has to fail as a
  // non-digit.
  if (!body.empty() && (body[0] == U'+' || body[0] == U'-')) {
    negative = body[0] == U'-';
    body.erase(0, 1);
  }
  return body;
}

// Digits with single underscores between them; `allow_leading_underscore` for "0x_1f".
template <class DigitValue>
std::optional<ParsedInteger> Digits(std::u32string_view body, unsigned base, bool negative,
                                    bool allow_leading_underscore, DigitValue digit_value) {
  ParsedInteger result;
  result.negative = negative;
  bool any = false;
  bool previous_was_digit = false;
  bool first = true;
  for (char32_t c : body) {
    if (c == U'_') {
      // Traced: "1_000" passes; "1__0" fails because the second underscore follows no digit; "_1"
      // fails unless a prefix allowed it. A trailing "1_" is caught after the loop.
      if (!previous_was_digit && !(first && allow_leading_underscore)) return std::nullopt;
      previous_was_digit = false;
      first = false;
      continue;
    }
    const std::optional<int> value = digit_value(c);
    if (!value || unsigned(*value) >= base) return std::nullopt;
    // The product is formed in 128 bits so that overflow can be seen. Once the magnitude passes
    // 2^64, fits64 stays false while low64 keeps the low bits; "18446744073709551616" ends with
    // low64 0 and fits64 false.
    const unsigned __int128 next = static_cast<unsigned __int128>(result.low64) * base + unsigned(*value);
    if (next >> 64) result.fits64 = false;
    result.low64 = static_cast<uint64_t>(next);
    any = true;
    previous_was_digit = true;
    first = false;
  }
  if (!any || !previous_was_digit) return std::nullopt;
  return result;
}

std::optional<int> HexDigit(char32_t c) {
  if (c >= U'0' && c <= U'9') return int(c - U'0');
  if (c >= U'a' && c <= U'f') return int(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return int(c - U'A' + 10);
  return std::nullopt;
}

// The point is the decimal separator whatever locale the host process set.
locale_t CNumericLocale() {
  // Created once, on the first call, and kept for the life of the process, so repeated parses do
  // not build a new locale.
  static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

uint64_t ParsedInteger::Wrapped(unsigned bits) const {
  // Traced: "-5" with 8 bits gives a magnitude of 5 and then (0 - 5) & 0xFF = 0xFB. "-1" with 32
  // bits gives 0xFFFFFFFF.
  const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  const uint64_t magnitude = low64 & mask;
  return negative ? (uint64_t{0} - magnitude) & mask : magnitude;
}

std::optional<ParsedInteger> ParseDecimalText(std::string_view text) {
  bool negative = false;
  const auto body = Body(text, negative);
  if (!body) return std::nullopt;
  return Digits(*body, 10, negative, false, DecimalDigitValue);
}

std::optional<ParsedInteger> ParseHexText(std::string_view text) {
  bool negative = false;
  auto body = Body(text, negative);
  if (!body) return std::nullopt;
  std::u32string_view digits = *body;
  // Only an ASCII "0x" or "0X" counts as a prefix. After it an underscore may come first, as in
  // "0x_1f". A bare "0x" leaves nothing, and Digits rejects that because it saw no digit.
  const bool prefixed = digits.size() >= 2 && digits[0] == U'0' && (digits[1] == U'x' || digits[1] == U'X');
  if (prefixed) digits.remove_prefix(2);
  return Digits(digits, 16, negative, prefixed, HexDigit);
}

std::optional<ParsedInteger> ParseAutoBaseText(std::string_view text) {
  bool negative = false;
  auto body = Body(text, negative);
  if (!body) return std::nullopt;
  std::u32string_view digits = *body;
  if (digits.size() >= 2 && digits[0] == U'0') {
    // OR-ing 0x20 folds "X", "O" and "B" onto their lower-case forms, so "0X1F", "0O17" and
    // "0B101" pick a base just as the lower-case forms do.
    const char32_t letter = digits[1] | 0x20;  // lower case for the ASCII letters
    const unsigned base = letter == U'x' ? 16 : letter == U'o' ? 8 : letter == U'b' ? 2 : 0;
    if (base != 0) {
      digits.remove_prefix(2);
      // HexDigit serves every prefixed base; Digits rejects a digit at or above the base, so
      // "0b12" fails at the 2.
      return Digits(digits, base, negative, true, HexDigit);
    }
  }
  auto result = Digits(digits, 10, negative, false, DecimalDigitValue);
  // A leading ASCII zero is allowed only when the value is zero. "0", "00" and "0_0" pass, while
  // "012" is rejected.
  if (result && !digits.empty() && digits[0] == U'0' && (result->low64 != 0 || !result->fits64)) return std::nullopt;
  return result;
}

std::optional<double> ParseFloatText(std::string_view text) {
  bool negative = false;
  const auto body = Body(text, negative);
  if (!body || body->empty()) return std::nullopt;
  // Digits of other scripts read as their ASCII digits; underscores only between digits.
  std::string ascii;
  char32_t previous = 0;
  for (size_t i = 0; i < body->size(); ++i) {
    const char32_t c = (*body)[i];
    if (const auto digit = DecimalDigitValue(c)) {
      ascii.push_back(char('0' + *digit));
    } else if (c == U'_') {
      const bool next_is_digit = i + 1 < body->size() && DecimalDigitValue((*body)[i + 1]).has_value();
      if (!DecimalDigitValue(previous) || !next_is_digit) return std::nullopt;
    } else if (c < 0x80 && (std::string_view("eE.+-").find(char(c)) != std::string_view::npos ||
                            (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'))) {
      ascii.push_back(char(c));
    } else {
      return std::nullopt;
    }
    previous = c;
  }
  std::string lower;
  for (char c : ascii) lower.push_back(char(c >= 'A' && c <= 'Z' ? c + 32 : c));
  double value;
  if (lower == "inf" || lower == "infinity") {
    value = HUGE_VAL;
  } else if (lower == "nan") {
    value = NAN;
  } else {
    // Only the plain forms: digits, a point, an exponent. No hexadecimal floats, no words.
    if (lower.find_first_not_of("0123456789.e+-") != std::string::npos) return std::nullopt;
    // A sign still at the front here is a second sign, as in "+-1", and is rejected. A sign inside
    // an exponent such as "1e-5" is not at the front and passes.
    if (lower[0] == '+' || lower[0] == '-') return std::nullopt;
    char* end = nullptr;
    value = strtod_l(lower.c_str(), &end, CNumericLocale());
    // strtod_l has to consume the whole text. "1.2.3" stops at the second point and "1e" stops
    // before the e, so both return nullopt.
    if (end != lower.c_str() + lower.size()) return std::nullopt;
  }
  // The sign is applied after conversion, so "-inf" gives negative infinity and "-0" gives
  // negative zero.
  return negative ? -value : value;
}

}  // namespace flash::config
