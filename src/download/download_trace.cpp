/*
 * Holds the download module's process-wide trace switches and log manager, each built on first
 * use, and recognises the device's reset marker.
 */
#include "download/download_trace.h"

#include <algorithm>

#include "download/download_constants.h"

namespace flash::download {

TraceSwitches& Trace() {
  static auto& switches = *new TraceSwitches(ModName);  // never destroyed: read until exit
  return switches;
}

void SetTraceInfo(const Args& args) { Trace().SetTraceInfo(args.trace, args.test_protocol); }

pelisk::Logger& ModLog(const std::string& module) {
  static pelisk::LogMgr tLogMgr;
  return tLogMgr.ModLog(module);
}

int IsGlobalReset(const std::string& module, ByteView data) {
  // std::ranges::equal also compares lengths, so 5 bytes that start with the marker give 0.
  if (!std::ranges::equal(data, ResetMarker)) return 0;
  ModLog(module).log("GlobalReset");
  return 1;
}

}  // namespace flash::download
