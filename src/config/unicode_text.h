#pragma once
// The text rules of the configuration file: strict UTF-8, and the whitespace, lower-casing
// and decimal digits of the host language's text type, on which the INI dialect is defined.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace flash::config {

// Throws std::invalid_argument naming the byte offset of the first sequence that is not
// well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
std::u32string DecodeUtf8(std::string_view bytes);
std::string EncodeUtf8(std::u32string_view text);

bool IsSpace(char32_t c);
std::u32string_view Strip(std::u32string_view text);
std::u32string_view RStrip(std::u32string_view text);
std::u32string Lower(std::u32string_view text);
// 0-9 for a decimal digit of any script, nullopt otherwise.
std::optional<int> DecimalDigitValue(char32_t c);

}  // namespace flash::config
