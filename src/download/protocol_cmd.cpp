/*
 * Builds and sends command frames in two variants chosen by the port's step. Step 0 sends the
 * 8-byte head and the data; only a data packet adds a 32-bit additive sum. A nonzero step sends
 * the length with a CRC-8 and always ends with a CRC-32. Send writes in 64-byte chunks to a ROM
 * virtual COM port on Linux and in one write otherwise. Fault-injection hooks alter frames when
 * enabled, and the trace dumps build the frame again to show it.
 */
#include "download/protocol_cmd.h"

#include <algorithm>
#include <stdexcept>

#include "common/attribute_error.h"
#include "common/checksum.h"
#include "common/format.h"
#include "common/timing.h"
#include "download/download_constants.h"
#include "download/download_trace.h"
#include "download/protocol_info.h"

namespace flash::download {
namespace {

constexpr size_t kPackStep = 64;    // the ROM's USB virtual COM port takes at most this per write
// Worked example: SendCmdDelay writes a 20-byte frame as bytes 0-8, 8-16 and 16-20, pausing 0.1 s
// after each write, 0.3 s in all.
constexpr size_t kDelayStep = 8;
constexpr double kDelayPause = 0.1;

// Throws instead of truncating. For example, a Sequence of 256 throws rather than being sent as 0.
uint8_t ByteField(const char* name, int value, int command) {
  if (value < 0 || value > 0xFF) {
    throw std::overflow_error(Format("ProtocolCmd 0x%x: %s %d does not fit in one byte", command, name, value));
  }
  return uint8_t(value);
}

}  // namespace

// Throws when no step was set on the port, so set_step must come before any command is built or
// sent.
int PortStep(const SerialPort& ser) {
  const auto step = ser.step();
  if (!step) throw AttributeError("the serial port has no attribute 'step'");
  return *step;
}

void ProtocolCmd::Reset() {
  Command = 0;
  Sequence = 0;
  CID = CIDV;
  NCID = NCIDV;
  Lenth = 0;
  Data.reset();
  FCS = 0;
  step = 0;
}

// Only data packets take their sequence from the shared counter; every other command keeps its own
// Sequence field.
void ProtocolCmd::UpdateSequece(const ProtocolInfo& Info) {
  if (Command == DownloadDataCmd) Sequence = Info.CurDownCmdSequence;
}

Bytes ProtocolCmd::CmdBytes(const SerialPort& ser) {
  const bool step_variant = PortStep(ser) != 0;
  const uint8_t head[4] = {ByteField("Command", Command, Command), ByteField("Sequence", Sequence, Command),
                           ByteField("CID", CID, Command), ByteField("NCID", NCID, Command)};
  // The step variant's length field has 24 bits; a longer length would announce less data
  // than the frame carries, so it is refused rather than cut.
  const uint64_t max_lenth = step_variant ? MaxStepLenth : 0xFFFFFFFFull;
  // Worked example: in the step variant a Lenth of 0x1000000 throws, while 0xFFFFFF passes.
  if (Lenth < 0 || uint64_t(Lenth) > max_lenth) {
    throw std::overflow_error(Format("ProtocolCmd 0x%x: Lenth %lld does not fit the %s length field", Command,
                                     static_cast<long long>(Lenth), step_variant ? "24-bit" : "32-bit"));
  }
  const size_t carried = Data ? Data->size() : 0;
  // Lenth must equal the bytes actually carried, so a command without Data needs a Lenth of 0.
  if (uint64_t(Lenth) != carried) {
    throw std::invalid_argument(Format("ProtocolCmd 0x%x: Lenth %lld but %zu data bytes", Command,
                                       static_cast<long long>(Lenth), carried));
  }
  if (!step_variant && Command == DownloadDataCmd && !Data) {
    throw std::invalid_argument("ProtocolCmd: a data packet without Data");
  }

  Bytes frame;
  frame.reserve(CmdFixLen + carried + 4);
  frame.assign(std::begin(head), std::end(head));
  // Byte 7 is the most significant byte of the little-endian length word, above the 24 length
  // bits.
  AppendLe32(frame, step_variant ? LenWithCrc8(uint64_t(Lenth)) : uint32_t(Lenth));
  if (Data) Append(frame, *Data);

  uint32_t fcs = 0;
  // For commands other than data packets, the bootloader variant sends no FCS, and FCS keeps only
  // the head sum.
  if (!step_variant) {
    fcs = AdditiveSum(ByteView(frame).first(CmdFixLen));
    if (Command == DownloadDataCmd) {
      fcs = AdditiveSum(*Data, fcs);
      AppendLe32(frame, fcs);
    }
  } else {
    // The frame is altered before its CRC is taken, so the CRC covers the altered bytes.
    frame = TestAbnormalCase(std::move(frame));
    fcs = TestAbnormalFCS(CalCrcWithOutCrc8(frame));
    AppendLe32(frame, fcs);
  }
  // Applied last, after the FCS is appended, in both variants.
  frame = TestAbnormalDirtyData(std::move(frame));
  FCS = fcs;
  return frame;
}

// Worked example: a 12-byte frame feeds bytes 0-6, one zero byte, then bytes 8-11 to the CRC-32.
uint32_t ProtocolCmd::CalCrcWithOutCrc8(ByteView msgbytes) {
  if (msgbytes.size() < CmdFixLen) {
    throw std::invalid_argument(Format("CalCrcWithOutCrc8: a frame has at least 8 bytes, not %zu", msgbytes.size()));
  }
  const uint8_t zero = 0;  // in place of the length CRC-8, so it never changes the FCS
  uint32_t crc = Crc32(msgbytes.first(7));
  crc = Crc32(ByteView(&zero, 1), crc);
  return Crc32(msgbytes.subspan(CmdFixLen), crc);
}

Bytes ProtocolCmd::TestAbnormalCase(Bytes msgbytes) {
  // Step 0 never injects faults. ErrCount is set by MsgProcess before each try: try 0 breaks the
  // CID, try 1 breaks the length byte, try 2 breaks a data packet's FCS, and later tries go out
  // unaltered.
  if (!Trace().FaultInjectionOn() || step == 0) return msgbytes;
  msgbytes.at(2) = CIDV;
  if (ErrCount == 0) {
    msgbytes[2] = 0xFF;
    ModLog(ModName).logError("Cmd.CmdBytes test 1,  cmd id error now.");
  } else if (ErrCount == 1) {
    ModLog(ModName).logError("Cmd.CmdBytes test 2, len crc error now.");
    msgbytes.resize(7);
    msgbytes.push_back(0xAA);
  }
  return msgbytes;
}

uint32_t ProtocolCmd::TestAbnormalFCS(uint32_t fcs) {
  if (!Trace().FaultInjectionOn() || step == 0) return fcs;
  if (ErrCount == 2 && Command == DownloadDataCmd) {
    ModLog(ModName).logError(Format("Cmd.CmdBytes test %d, crc error now.", ErrCount));
    return 0xFFEEDDCC;
  }
  return fcs;
}

// Always writes the raw 32-bit length with no CRC-8, whatever the variant; it is used only by
// DumpFix.
Bytes ProtocolCmd::CmdBytesFix() const {
  Bytes fix{ByteField("Command", Command, Command), ByteField("Sequence", Sequence, Command),
            ByteField("CID", CID, Command), ByteField("NCID", NCID, Command)};
  if (Lenth < 0 || Lenth > 0xFFFFFFFFll) {
    throw std::overflow_error(Format("ProtocolCmd 0x%x: Lenth %lld does not fit in 32 bits", Command,
                                     static_cast<long long>(Lenth)));
  }
  AppendLe32(fix, uint32_t(Lenth));
  return fix;
}

void ProtocolCmd::WriteAll(SerialPort& ser, ByteView bytes) {
  const size_t written = ser.write(bytes);
  if (written != bytes.size()) {
    throw SerialError(Format("Cmd.Send: short write, %zu of %zu bytes", written, bytes.size()));
  }
}

void ProtocolCmd::Send(SerialPort& ser) {
  // The hooks called through CmdBytes read this field, so it is taken from the port before the
  // frame is built.
  step = PortStep(ser);
  Trace().TraceTime(ModName);
#ifdef __linux__
  const bool rom_vcom = ser.rom_vcom_flag() == 1;
#else
  const bool rom_vcom = false;
#endif
  if (rom_vcom) {
    SendStepPackMode(ser);
  } else {
    WriteAll(ser, CmdBytes(ser));
  }
  if (Trace().On(TraceSwitch::Cmd)) {
    // Builds the frame again only to report its length, and each build rewrites FCS.
    const size_t frame_length = CmdBytes(ser).size();
    ModLog(ModName).log(Data ? Format("Cmd.Send:len=0x%zx, Data=0x%zx", frame_length, Data->size())
                             : Format("Cmd.Send:len=0x%zx, Data=None", frame_length));
  }
  Dump(ser);
}

void ProtocolCmd::SendStepPackMode(SerialPort& ser) {
  const Bytes frame = CmdBytes(ser);
  const ByteView all(frame);
  // Worked example: a 150-byte frame is written as 64, 64 and 22 bytes, with a flush after each
  // write.
  for (size_t offset = 0; offset < all.size(); offset += kPackStep) {
    WriteAll(ser, all.subspan(offset, std::min(kPackStep, all.size() - offset)));
    ser.flush();
  }
}

void ProtocolCmd::SendCmdDelay(SerialPort& ser) {
  step = PortStep(ser);
  const Bytes frame = CmdBytes(ser);
  const size_t remain = frame.size();
  for (size_t i = 0; i < remain; i += kDelayStep) {
    ModLog(ModName).log(Format("Cmd.SendCmdDelay remain now  = 0x%zx:", remain - i));
    const size_t end = std::min(i + kDelayStep, remain);
    ModLog(ModName).log(Format("Cmd.SendCmdDelay remain = 0x%zx:0x%zx", i, end));
    WriteAll(ser, ByteView(frame).subspan(i, end - i));
    GetTiming().Sleep(kDelayPause);
  }
}

void ProtocolCmd::Dump(const SerialPort& ser) {
  if (Trace().On(TraceSwitch::MsgEnable)) {
    ModLog(ModName).log(Format("CmdDump:Len=%lld", static_cast<long long>(Lenth)));
  }
  if (Trace().On(TraceSwitch::SendData)) ModLog(ModName).log(Trace().trans(CmdBytes(ser)));
}

void ProtocolCmd::DumpFix() {
  Trace().TraceTime(ModName);
  if (Trace().On(TraceSwitch::MsgEnable)) ModLog(ModName).log("CmdDumpFix:");
  if (Trace().On(TraceSwitch::Cmd)) ModLog(ModName).log(Trace().trans(CmdBytesFix()));
  // Shows the FCS left by the most recent CmdBytes call.
  if (Trace().On(TraceSwitch::MsgEnable)) ModLog(ModName).log(Format("Crc:0x%x", FCS));
}

}  // namespace flash::download
