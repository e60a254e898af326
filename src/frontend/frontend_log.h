#pragma once
// The front end's own log module.
#include "siblings/pelisk.h"

namespace flash::frontend {

inline constexpr const char* kFrontEndModName = "DevivUro";

inline pelisk::Logger& FrontEndLog() { return pelisk::LogMgr().ModLog(kFrontEndModName); }

}  // namespace flash::frontend
