#pragma once
// The agent command module's own trace switches and log handle, and its hex dump of data read
// from or written to the device.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/args.h"
#include "common/bytes.h"
#include "common/trace_switches.h"
#include "common/pelisk.h"

namespace flash::agentcmd {

// Log module of the module's messages that belong to no line.
inline constexpr const char* VosselModName = "Board0";

extern pelisk::LogMgr tLogMgr;

// The module-wide switches, separate from the download module's; every line sets them
// before it connects and every line reads the last values set.
TraceSwitches& Trace();
// Sets them from a line's parameter record (its `trace` mask and `test_protocol`).
void SetTraceInfo(const Args& args);

// "Vossel lineno: <lineno> " on ModName.
void TestLog(const std::string& ModName, std::string_view lineno);
// Up to the first four bytes, last first, as hex: a little-endian word's value.
std::string ConvertWord(ByteView Data);
// Four groups of ConvertWord over the first 16 bytes, each after four blanks; one group only
// for fewer than four bytes.
std::string ConvertLine(ByteView Data);
// With the raw-data switch on: "Data:", then one debug line "0x%08x: <ConvertLine>" per 16
// bytes, starting at Addr.
void DumpData(const std::string& ModName, uint64_t Addr, ByteView Data);

}  // namespace flash::agentcmd
