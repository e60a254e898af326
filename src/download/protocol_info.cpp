/*
 * Keeps one transfer's progress record: Reset clears it, UpdateSize starts the count, UpdateRemain
 * takes off each answered data packet, and DumpAll logs the command, the answer and the record
 * after a failed exchange.
 */
#include "download/protocol_info.h"

#include "download/download_trace.h"
#include "download/protocol_cmd.h"
#include "download/protocol_rsp.h"

namespace flash::download {

void ProtocolInfo::Reset() {
  Stat = 0;
  CurImageId = 0;
  BufferLen = 0;
  CurLen = 0;
  CurDownCmdSequence = 0;
  CurOtherCmdSequence = 0;
  AllSize = 0;
  Remain = 0;
  ReadBackData.reset();
}

void ProtocolInfo::UpdateSize(int64_t Size) {
  AllSize = Size;
  Remain = Size;
}

// There is no floor here, so a Lenth above Remain leaves Remain negative.
void ProtocolInfo::UpdateRemain(const ProtocolCmd& Cmd) { Remain -= Cmd.Lenth; }

void ProtocolInfo::Dump() const { ModLog(ModName).log("ProtocolInfo Dump:"); }

void DumpAll(const std::string& module, const SerialPort& ser, ProtocolCmd& Cmd, ProtocolRsp& Rsp,
             const ProtocolInfo& Info) {
  ModLog(module).log("DumpAll:");
  Cmd.Dump(ser);
  Rsp.Dump();
  Info.Dump();
}

}  // namespace flash::download
