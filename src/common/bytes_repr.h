#pragma once
// Bytes as a Python host prints a bytes value: b'OK\r\n', b"it's", b'\x00\xff'.
#include <string>

#include "common/bytes.h"

namespace flash {

std::string BytesRepr(ByteView data);

}  // namespace flash
