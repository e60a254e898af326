/*
 * Holds the agent module's trace switches, log manager and hex dump. DumpData splits the data into
 * 16-byte lines, and ConvertLine splits each line into four-byte groups. ConvertWord reverses each
 * group before Trace().trans turns it into text, so a little-endian word reads as its value.
 */
#include "agentcmd/agent_trace.h"

#include <algorithm>

#include "common/format.h"

namespace flash::agentcmd {

pelisk::LogMgr tLogMgr;

TraceSwitches& Trace() {
  // Allocated on the heap and never freed, so calls made late in exit still find a live object.
  static auto& switches = *new TraceSwitches(VosselModName);  // never destroyed: read until exit
  return switches;
}

void SetTraceInfo(const Args& args) { Trace().SetTraceInfo(args.trace, args.test_protocol); }

void TestLog(const std::string& ModName, std::string_view lineno) {
  tLogMgr.ModLog(ModName).log(Format("Vossel lineno: %.*s ", int(lineno.size()), lineno.data()));
}

std::string ConvertWord(ByteView Data) {
  Bytes word(Data.begin(), Data.begin() + std::min<size_t>(Data.size(), 4));
  std::reverse(word.begin(), word.end());
  return Trace().trans(word);
}

std::string ConvertLine(ByteView Data) {
  std::string line;
  for (size_t Idx = 0; Idx < 16; Idx += 4) {
    // With fewer than four bytes only the first group is written. With 6 bytes, group 1 gets the
    // last 2 bytes, and groups 2 and 3 get only their blanks.
    if (Idx > 0 && Data.size() < 4) break;
    line += "    ";
    if (Idx < Data.size()) line += ConvertWord(Data.subspan(Idx));
  }
  return line;
}

void DumpData(const std::string& ModName, uint64_t Addr, ByteView Data) {
  if (!Trace().On(TraceSwitch::CfgRawData)) return;
  pelisk::Logger& logger = tLogMgr.ModLog(ModName);
  logger.log("Data:");
  // Empty data still prints one line. For 40 bytes the loop prints lines at offsets 0, 16 and 32,
  // and stops when 8 bytes remain.
  for (size_t Idx = 0;; Idx += 16) {
    logger.logDebug(Format("0x%08llx: %s", static_cast<unsigned long long>(Addr + Idx),
                           ConvertLine(Data.subspan(Idx)).c_str()));
    if (Data.size() - Idx <= 16) break;
  }
}

}  // namespace flash::agentcmd
