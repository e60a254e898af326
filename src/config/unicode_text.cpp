/*
 * Converts configuration text between UTF-8 bytes and code points, and supplies the character
 * rules applied to the decoded text. DecodeUtf8 throws on malformed input. EncodeUtf8 writes each
 * code point back in its shortest form. Strip, RStrip and Lower work on code points. Lower shares
 * one lazily made locale through Utf8Locale, and leaves most non-ASCII code points unchanged when
 * that locale cannot be made. DecimalDigitValue looks digits up in the table of digit runs.
 */
#include "config/unicode_text.h"

#include <clocale>
#include <cwctype>

#include <locale.h>

#include "common/format.h"

namespace flash::config {

namespace {

// First code point of every run of ten decimal digits (0 to 9) in Unicode 14.
constexpr char32_t kDigitZeros[] = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,
    0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,  0x1946,
    0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,  0xa900,  0xa9d0,
    0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0,
    0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60,
    0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0,
};

locale_t Utf8Locale() {
  // Made once, on first use, by a static initializer. newlocale yields (locale_t)0 when the locale
  // is unavailable, so callers must test for that value.
  static const locale_t locale = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return made;
  }();
  return locale;
}

[[noreturn]] void BadUtf8(size_t offset) {
  throw std::invalid_argument(Format("invalid UTF-8 at byte %zu", offset));
}

}  // namespace

std::u32string DecodeUtf8(std::string_view bytes) {
  std::u32string text;
  text.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      text.push_back(lead);
      ++i;
      continue;
    }
    size_t length;
    char32_t value;
    char32_t minimum;
    // The lead byte fixes the length and keeps its payload bits. Stray continuation bytes
    // 0x80-0xBF and bytes from 0xF8 up fall to the else branch. Example: C3 A9 gives length 2 and
    // value 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
      BadUtf8(i);
    }
    // The reported offset is the lead byte of the bad sequence, even when a later byte is the one
    // at fault.
    if (i + length > bytes.size()) BadUtf8(i);
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = bytes[i + k];
      if ((next & 0xC0) != 0x80) BadUtf8(i);
      value = value << 6 | (next & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) BadUtf8(i);
    text.push_back(value);
    i += length;
  }
  return text;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      // Example: U+00E9 becomes 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
      out.push_back(char(0xC0 | c >> 6));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | c >> 12));
      out.push_back(char(0x80 | (c >> 6 & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | c >> 18));
      out.push_back(char(0x80 | (c >> 12 & 0x3F)));
      out.push_back(char(0x80 | (c >> 6 & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool IsSpace(char32_t c) {
  // Tab through carriage return, and 0x1C-0x20, count as space; other control codes do not.
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::u32string_view Strip(std::u32string_view text) {
  size_t begin = 0;
  while (begin < text.size() && IsSpace(text[begin])) ++begin;
  // Both strips return views into the argument, so the caller's text must outlive them.
  return RStrip(text.substr(begin));
}

std::u32string_view RStrip(std::u32string_view text) {
  size_t end = text.size();
  while (end > 0 && IsSpace(text[end - 1])) --end;
  return text.substr(0, end);
}

std::u32string Lower(std::u32string_view text) {
  std::u32string lower;
  lower.reserve(text.size());
  const locale_t locale = Utf8Locale();
  for (char32_t c : text) {
    if (c < 0x80) {
      lower.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else if (c == 0x130) {
      // The one letter whose lower case is two code points: i and a combining dot above.
      lower.push_back(U'i');
      lower.push_back(0x307);
    } else if (locale != static_cast<locale_t>(0)) {
      lower.push_back(static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)));
    } else {
      lower.push_back(c);
    }
  }
  return lower;
}

std::optional<int> DecimalDigitValue(char32_t c) {
  // The early break relies on kDigitZeros being ascending: once c is below a run's zero, it can
  // lie in no later run. Example: 0x663 lies in the run at 0x660 and gives 3.
  for (char32_t zero : kDigitZeros) {
    if (c >= zero && c < zero + 10) return int(c - zero);
    if (c < zero) break;
  }
  return std::nullopt;
}

}  // namespace flash::config
