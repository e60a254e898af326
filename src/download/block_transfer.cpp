// The command sequences for one byte string: the remap step, the block transfer and the
// disconnect after a user interrupt.
#include <limits>
#include <optional>
#include <stdexcept>

#include "common/format.h"
#include "common/timing.h"
#include "download/dld_manage.h"
#include "download/download_constants.h"
#include "download/download_trace.h"
#include "download/protocol_cmd.h"
#include "download/protocol_info.h"
#include "download/protocol_rsp.h"
#include "serial/serial_port.h"

namespace flash::download {

namespace {

constexpr double kDisconnectPause = 0.1;

// The framing objects of one operation, made and reset together; the transfer record keeps
// counting across the operation's commands.
class Exchange {
 public:
  // All three objects are reset once here. Run later resets only Cmd and Rsp, so Info keeps
  // lengths and replies across the whole operation.
  Exchange(DLDManage& manager, SerialPort& ser)
      : Cmd(manager.ModName()), Rsp(manager.ModName()), Info(manager.ModName()), manager_(manager), ser_(ser) {
    Cmd.Reset();
    Rsp.Reset();
    Info.Reset();
  }
  // Exchanges the next command; a failed exchange leaves its dump.
  int Run(uint8_t command, std::optional<ByteView> payload = std::nullopt) {
    Cmd.Reset();
    Rsp.Reset();
    Cmd.Command = command;
    // Without a payload, Lenth and Data keep the values Reset gave them.
    if (payload) {
      Cmd.Lenth = int64_t(payload->size());
      Cmd.Data = Bytes(payload->begin(), payload->end());
    }
    // Later steps read their answers from Info after each Run. On failure, DumpAll gets all three
    // objects before the code is returned.
    const int Ret = manager_.MsgProcess(ser_, Cmd, Rsp, Info);
    if (Ret != 0) DumpAll(manager_.ModName(), ser_, Cmd, Rsp, Info);
    return Ret;
  }

  ProtocolCmd Cmd;
  ProtocolRsp Rsp;
  ProtocolInfo Info;

 private:
  DLDManage& manager_;
  SerialPort& ser_;
};

Bytes Le32Bytes(uint32_t value) {
  Bytes out;
  AppendLe32(out, value);
  return out;
}

// A value that does not fit its field is refused, never sent cut.
uint32_t Checked32(int64_t value, const char* what) {
  // Example: 0x100000000 or -1 throws std::overflow_error naming `what`, instead of sending a
  // truncated value.
  if (value < 0 || value > int64_t(std::numeric_limits<uint32_t>::max())) {
    throw std::overflow_error(Format("%s 0x%llx does not fit in 32 bits", what, static_cast<long long>(value)));
  }
  return uint32_t(value);
}

}  // namespace

int DLDManage::DLDEstRemapProcess(SerialPort& ser) {
  // Returning 0 here means there is nothing to do: PortStep is nonzero, remap is switched off, or
  // the remap was already attempted.
  if (PortStep(ser) != 0) return 0;
  if (DldRemapFlag == 0) return 0;
  if (GetDLDRemapStat() != 0) return 0;
  // The address is checked before the status is set, so an address out of range throws and leaves
  // the status unmarked.
  const uint32_t remap = Checked32(DldRemapAddr, "remap_dld_addr");
  SetDLDRemapStat(1);  // before anything is sent: one attempt per agent download
  log_.log(Format("DLDEstRemapProcess:DldRemapAddr 0x%08x", remap));
  Exchange x(*this, ser);
  log_.log("DLDEstRemapProcess:DldAssMemAddrCmd 0 ");
  ser.flush();
  // First the address command with 0, then the remap value written there. If the first exchange
  // fails, the write is never sent.
  if (int Ret = x.Run(DldAssMemAddrCmd, Le32Bytes(0)); Ret != 0) return Ret;
  log_.log(Format("DLDEstRemapProcess:DldWriteMemCmd  addr:% d val:%u ", 0, remap));
  return x.Run(DldWriteMemCmd, Le32Bytes(remap));
}

int DLDManage::DLDEstablishProcess(SerialPort& ser, ByteView Data, uint32_t ImageId) {
  // Sizes over 32 bits are refused before anything is sent.
  const uint32_t total = Checked32(int64_t(Data.size()), "transfer size");
  TraceSwitches& trace = Trace();
  Exchange x(*this, ser);
  ser.flush();
  x.Info.UpdateSize(total);

  if (int Ret = x.Run(GetVersionCmd); Ret != 0) return Ret;
  if (PortStep(ser) == 0) {
    const Bytes& version = x.Info.Version ? *x.Info.Version : Bytes();
    const std::string shown = trace.trans(ByteView(version).first(std::min<size_t>(8, version.size())));
    // The version is compared only when PortStep returns 0, and a zero rom_version_int skips the
    // check.
    if (rom_version_int == 0) {
      log_.log(Format("RVer %s, chk skip", shown.c_str()));
    } else if (!x.Info.Version || x.Info.Version->empty()) {
      log_.log("Rom version get empty");
      return tarvel::RomVerNotMatchErr;
    } else {
      Bytes expected;
      // Expected bytes are rom_version_int least significant byte first: 0x0102030405060708 gives
      // 08 07 06 05 04 03 02 01. These are matched against the first eight bytes of the reply, and
      // a shorter reply never matches.
      for (int shift = 0; shift < 64; shift += 8) expected.push_back(uint8_t(rom_version_int >> shift));
      if (version.size() < 8 || !std::equal(expected.begin(), expected.end(), version.begin())) {
        log_.logError(Format("Rom ver %s, chk not match", shown.c_str()));
        return tarvel::RomVerNotMatchErr;
      }
      log_.log(Format("RVer %s, chk suc", shown.c_str()));
    }
  }

  if (int Ret = x.Run(SelImageCmd); Ret != 0) return Ret;
  // The device must report the requested image id; any other value ends the transfer with
  // UnknownImageError.
  if (x.Info.CurImageId != ImageId) {
    log_.logError(Format("Info.CurImageId=0x%x invalid, required ImageId %x", unsigned(x.Info.CurImageId), ImageId));
    return tarvel::UnknownImageError;
  }

  if (int Ret = x.Run(VerifyImageCmd); Ret != 0) return Ret;

  for (;;) {
    // Each cycle announces the remaining length, reads the room the device grants in BufferLen,
    // and sends at most that many bytes.
    if (int Ret = x.Run(DataHeadCmd, Le32Bytes(Checked32(x.Info.GetRemain(), "remaining length"))); Ret != 0) {
      return Ret;
    }
    // A device that grants no room while bytes remain would keep the cycles going for ever.
    if (x.Info.BufferLen == 0 && x.Info.CurLen < Data.size()) {
      log_.logError(Format("DLDEstablishProcess: buffer length 0 with 0x%llx bytes left",
                           static_cast<unsigned long long>(Data.size() - x.Info.CurLen)));
      DumpAll(ModName_, ser, x.Cmd, x.Rsp, x.Info);
      return tarvel::RspDataLenErr;
    }

    // This clamps the last packet to the bytes left. With 0x1000 bytes, CurLen 0xF00 and BufferLen
    // 0x200, BufferLen becomes 0x100. When CurLen already equals the size, BufferLen becomes 0,
    // one empty packet is sent and the loop ends.
    if (x.Info.CurLen + x.Info.BufferLen > Data.size()) x.Info.BufferLen = uint32_t(Data.size() - x.Info.CurLen);
    const ByteView packet = Data.subspan(x.Info.CurLen, x.Info.BufferLen);
    if (trace.On(TraceSwitch::Cmd)) {
      log_.log(Format("DLDEstablishProcess:Sending data[0x%llx:0x%llx]", static_cast<unsigned long long>(x.Info.CurLen),
                      static_cast<unsigned long long>(x.Info.CurLen + packet.size())));
    }
    if (int Ret = x.Run(DownloadDataCmd, packet); Ret != 0) return Ret;

    // CurLen advances by the clamped BufferLen, which is the packet's size, so the loop ends
    // exactly at Data.size().
    x.Info.CurLen += x.Info.BufferLen;
    if (x.Info.CurLen >= Data.size()) break;
    x.Info.UpdateRemain(x.Cmd);
  }

  // Done is sent only after every byte; its result is the operation's result.
  return x.Run(DoneCmd);
}

int DLDManage::DLDEstablishExceptProcess(SerialPort& ser, ByteView /*Data*/, uint32_t /*ImageId*/) {
  Exchange x(*this, ser);
  // Pending input is dropped after the pause and before the disconnect.
  GetTiming().Sleep(kDisconnectPause);
  ser.flushInput();
  ser.flush();
  log_.log("DLDEstablishProcess:Sending disconnect for test start");
  if (int Ret = x.Run(DisconnectCmd); Ret != 0) return Ret;
  log_.log("DLDEstablishProcess:Sending disconnect for test end");
  // A successful disconnect still returns DownloadBreakError, so the caller sees the interrupt; a
  // failed one returns its own code.
  return tarvel::DownloadBreakError;
}

}  // namespace flash::download
