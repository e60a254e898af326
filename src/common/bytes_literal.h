#pragma once
// Bytes as a Python bytes literal, the form log lines show device bytes in: printable ASCII
// as itself, \t \n \r \\ and the quote escaped, every other byte as \x and two hex digits.
#include <string>

#include "common/bytes.h"

namespace flash {

std::string BytesLiteral(ByteView data);

}  // namespace flash
