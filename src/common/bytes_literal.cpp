/*
 * Renders bytes as a Python bytes literal: the quote is chosen from the whole data first, then
 * each byte is escaped against that quote so the text reads back as the same bytes.
 */
#include "common/bytes_literal.h"

#include <algorithm>

#include "common/format.h"

namespace flash {

std::string BytesLiteral(ByteView data) {
  // Single quotes unless the data holds a single quote and no double quote.
  const bool has_single = std::find(data.begin(), data.end(), '\'') != data.end();
  const bool has_double = std::find(data.begin(), data.end(), '"') != data.end();
  // For example, data holding ' but no " gives b"it's", while data holding both keeps single
  // quotes and escapes each '.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string text = "b";
  text += quote;
  for (const uint8_t byte : data) {
    if (byte == quote || byte == '\\') {
      text += '\\';
      text += char(byte);
    } else if (byte == '\t') {
      text += "\\t";
    } else if (byte == '\n') {
      text += "\\n";
    } else if (byte == '\r') {
      text += "\\r";
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += char(byte);
    } else {
      text += Format("\\x%02x", byte);
    }
  }
  text += quote;
  return text;
}

}  // namespace flash
