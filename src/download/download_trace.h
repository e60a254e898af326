#pragma once
// Download's own trace switches (separate from Vossel's) and its module-level helpers.
#include <string>

#include "common/args.h"
#include "common/bytes.h"
#include "common/trace_switches.h"
#include "common/pelisk.h"

namespace flash::download {

// The module's own log module name; only SetTraceInfo writes to it.
inline constexpr const char* ModName = "";

// The switches every line of the process shares.
TraceSwitches& Trace();

// Sets the switches from a line's parameter record (its `trace` mask and `test_protocol`);
// every flash operation calls it before it connects.
void SetTraceInfo(const Args& args);

// The logger of a log module, as every line of this module writes it.
pelisk::Logger& ModLog(const std::string& module);

// 1, after logging "GlobalReset", when `data` is exactly the reset marker; otherwise 0.
int IsGlobalReset(const std::string& module, ByteView data);

}  // namespace flash::download
