#pragma once
// Replacing a file in one step: the bytes go to a temporary file beside it, which is then
// renamed over the old one, so a failed or interrupted write leaves the old file intact.
#include <string>

#include "common/bytes.h"

namespace flash {

// False when any step fails; the temporary file is removed then.
bool WriteFileAtomically(const std::string& path, ByteView bytes);

}  // namespace flash
