#pragma once
// Small helpers of the image layer: byte rendering for log lines, 32-bit reads, file names.
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/pelisk.h"

namespace flash {

// b'\x01\xab': every byte as a backslash, 'x' and two lower-case hex digits.
std::string trans(ByteView data);

// The first four bytes, little-endian; std::out_of_range for fewer than four.
uint32_t getint32(ByteView data);

// The path with its extension replaced by ".img" / ".bin" (extension as os.path.splitext).
std::string GetImgName(const std::string& biname);
std::string GetImgPath(const std::string& imgname);

// The head file beside a body file: the body path without its extension, then "_head.bin".
std::string HeadBinPathFor(const std::string& bodypath);

// The logger of the image layer, looked up anew for every message.
pelisk::Logger& ImageLog();

}  // namespace flash
