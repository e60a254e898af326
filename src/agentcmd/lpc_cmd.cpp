/*
 * Builds and sends agent command frames. CmdBytes lays out four one-byte fields, a little-endian
 * 32-bit length word from CalLenWithCrc8, the optional data, and a 32-bit FCS. The FCS is computed
 * over the frame with byte 7 counted as zero. When fault injection is on, the frame or FCS is
 * altered according to ErrCount before it is finished. Each CmdBytes call rebuilds the frame and
 * rewrites FCS, including the calls made only for logging.
 */
#include "agentcmd/lpc_cmd.h"

#include <algorithm>
#include <stdexcept>

#include "agentcmd/agent_trace.h"
#include "agentcmd/lpc_constants.h"
#include "agentcmd/lpc_info.h"
#include "common/checksum.h"
#include "common/format.h"
#include "common/timing.h"

namespace flash::agentcmd {

namespace {

// CmdBytes throws for a Lenth above this before it builds any byte.
constexpr uint64_t kMaxLenth = 0xFFFFFF;  // the length field has 24 bits
constexpr size_t kHeadLen = 8;
constexpr uint32_t kInjectedFcs = 0xFFEEDDCC;

// Accepts 0 to 255; for example, Sequence=256 throws overflow_error naming the field.
uint8_t ByteField(int value, const char* field) {
  if (value < 0 || value > 0xFF) {
    throw std::overflow_error(Format("LPCCmd.CmdBytes: %s=%d does not fit one byte", field, value));
  }
  return static_cast<uint8_t>(value);
}

}  // namespace

int crc8(ByteView data) { return Crc8(data); }

uint32_t CalLenWithCrc8(uint64_t Len) { return LenWithCrc8(Len); }

LPCCmd::LPCCmd(std::string ModName) : ModName(std::move(ModName)), CID(CIDV), NCID(NCIDV) {}

void LPCCmd::Reset() {
  Command = 0;
  Sequence = 0;
  Lenth = 0;
  FCS = 0;
  CID = CIDV;
  NCID = NCIDV;
  Data.reset();
}

void LPCCmd::UpdateSequece(const LPCInfo& Info) { Sequence = Info.CurCmdSequence; }

Bytes LPCCmd::CmdBytes() {
  if (Lenth > kMaxLenth) {
    throw std::overflow_error(Format("LPCCmd.CmdBytes: Lenth=%llu does not fit the 24-bit length field",
                                     static_cast<unsigned long long>(Lenth)));
  }
  Bytes frame = {ByteField(Command, "Command"), ByteField(Sequence, "Sequence"), ByteField(CID, "CID"),
                 ByteField(NCID, "NCID")};
  AppendLe32(frame, CalLenWithCrc8(Lenth));
  if (Data) Append(frame, *Data);
  frame = TestAbnormalCase(std::move(frame));
  FCS = TestAbnormalFCS(CalCrcWithOutCrc8(frame));
  AppendLe32(frame, FCS);
  return frame;
}

uint32_t LPCCmd::CalCrcWithOutCrc8(ByteView msgbytes) const {
  // The CRC-8 byte is counted as zero, so the FCS does not depend on it.
  const size_t head = std::min<size_t>(msgbytes.size(), 7);
  uint32_t crc = Crc32(msgbytes.first(head));
  const uint8_t zero = 0;
  crc = Crc32(ByteView(&zero, 1), crc);
  if (msgbytes.size() > kHeadLen) crc = Crc32(msgbytes.subspan(kHeadLen), crc);
  return crc;
}

Bytes LPCCmd::TestAbnormalCase(Bytes msgbytes) const {
  if (!Trace().FaultInjectionOn()) return msgbytes;
  pelisk::Logger& logger = tLogMgr.ModLog(ModName);
  // Byte 2 is reset to CIDV first, so only the cases below change it. An ErrCount outside 0 and 1
  // leaves the frame as built.
  msgbytes[2] = CIDV;
  if (ErrCount == 0) {
    msgbytes[2] = 0xFF;
    logger.logError("Cmd.CmdBytes test 1,  cmd id error now.");
  } else if (ErrCount == 1) {
    logger.logError("Cmd.CmdBytes test 2, len crc error now.");
    // The data is dropped and 0xAA becomes the CRC-8 byte. Because the FCS counts byte 7 as zero,
    // only the length check fails.
    msgbytes.resize(7);
    msgbytes.push_back(0xAA);
  }
  return msgbytes;
}

uint32_t LPCCmd::TestAbnormalFCS(uint32_t fcs) const {
  // The FCS is replaced only for ErrCount 2, after CalCrcWithOutCrc8 has run.
  if (!Trace().FaultInjectionOn() || ErrCount != 2) return fcs;
  tLogMgr.ModLog(ModName).logError("Cmd.CmdBytes test 3, crc error now.");
  return kInjectedFcs;
}

Bytes LPCCmd::CmdBytesFix() const {
  // Raw Lenth without the CRC-8 byte; the casts keep the low bits and do not throw.
  Bytes head = {static_cast<uint8_t>(Command), static_cast<uint8_t>(Sequence), static_cast<uint8_t>(CID),
                static_cast<uint8_t>(NCID)};
  AppendLe32(head, static_cast<uint32_t>(Lenth));
  return head;
}

void WriteAll(SerialPort& ser, ByteView data, const char* who) {
  // A short write raises SerialError giving the port and both byte counts.
  const size_t written = ser.write(data);
  if (written != data.size()) {
    throw SerialError(Format("%s: port %s took %zu of %zu bytes", who, ser.port().c_str(), written, data.size()));
  }
}

void LPCCmd::Send(SerialPort& ser) {
  // The timestamp is taken before the write; the length log and Dump below each build the frame
  // again.
  Trace().TraceTime(ModName);
  WriteAll(ser, CmdBytes(), "LPCCmd.Send");
  if (Trace().On(TraceSwitch::Cmd)) {
    pelisk::Logger& logger = tLogMgr.ModLog(ModName);
    const size_t length = CmdBytes().size();
    if (Data) {
      logger.log(Format("Cmd.Send:len=0x%zx, Data=0x%zx", length, Data->size()));
    } else {
      logger.log(Format("Cmd.Send:len=0x%zx, Data=None", length));
    }
  }
  Dump();
}

void LPCCmd::SendCmdDelay(SerialPort& ser) {
  pelisk::Logger& logger = tLogMgr.ModLog(ModName);
  const Bytes frame = CmdBytes();
  const ByteView view(frame);
  // Sends eight bytes at a time with a 0.1 s sleep after each chunk, including the last. A 20-byte
  // frame goes out as 0..8, 8..16 and 16..20.
  for (size_t i = 0; i < frame.size(); i += 8) {
    logger.log(Format("Cmd.SendCmdDelay remain now  = 0x%zx:", frame.size() - i));
    const size_t end = std::min(i + 8, frame.size());
    logger.log(Format("Cmd.SendCmdDelay remain = 0x%zx:0x%zx", i, end));
    WriteAll(ser, view.subspan(i, end - i), "LPCCmd.SendCmdDelay");
    GetTiming().Sleep(0.1);
  }
}

void LPCCmd::Dump() {
  pelisk::Logger& logger = tLogMgr.ModLog(ModName);
  // Logs Lenth as stored, not the length word with its CRC-8.
  if (Trace().On(TraceSwitch::MsgEnable)) logger.log(Format("CmdDump:Len=%llu", static_cast<unsigned long long>(Lenth)));
  if (Trace().On(TraceSwitch::SendData)) logger.log(Trace().trans(CmdBytes()));
}

void LPCCmd::DumpFix() {
  Trace().TraceTime(ModName);
  pelisk::Logger& logger = tLogMgr.ModLog(ModName);
  if (Trace().On(TraceSwitch::MsgEnable)) logger.log("CmdDumpFix:");
  if (Trace().On(TraceSwitch::SendData)) logger.log(Trace().trans(CmdBytesFix()));
  // FCS is the value set by the most recent CmdBytes call.
  if (Trace().On(TraceSwitch::MsgEnable)) logger.log(Format("Crc:0x%x", FCS));
}

}  // namespace flash::agentcmd
