/*
 * Reads one device answer and checks it against the command it answers. RecvRsp first reads the
 * 6-byte head, then the Lenth bytes of data, then the 4-byte CRC-32 in the step variant only, and
 * stores each part in the fields. CheckRsp then tests those fields in a fixed order and returns
 * the first failing check's code. The `step` that RecvRsp takes from the port decides both whether
 * an FCS is read and whether CheckCrc verifies it, so RecvRsp must run before any check.
 */
#include "download/protocol_rsp.h"

#include <stdexcept>

#include "common/checksum.h"
#include "common/format.h"
#include "download/download_constants.h"
#include "download/download_trace.h"
#include "download/protocol_cmd.h"
#include "common/tarvel.h"

namespace flash::download {

void ProtocolRsp::Reset() {
  Command = Sequence = CID = NCID = Status = Lenth = 0;
  Data.reset();
  FCS = 0;
  step = 0;
  NackErrorCode = 0;
  readfixlen = 0;
}

// Each head byte becomes one field; Lenth is a single byte, so an answer carries at most 255 data
// bytes.
void ProtocolRsp::UnpackFix(ByteView MsgFix) {
  if (MsgFix.size() != RspFixLen) {
    throw std::invalid_argument(Format("UnpackFix: an answer head has 6 bytes, not %zu", MsgFix.size()));
  }
  Command = MsgFix[0];
  Sequence = MsgFix[1];
  CID = MsgFix[2];
  NCID = MsgFix[3];
  Status = MsgFix[4];
  Lenth = MsgFix[5];
}

void ProtocolRsp::UnpackFCS(ByteView FCSData) { FCS = ReadLe32(FCSData, 0); }

int ProtocolRsp::RecvRsp(SerialPort& ser, const ProtocolCmd& Cmd) {
  step = PortStep(ser);
  auto& log = ModLog(ModName);
  const Bytes fix = ser.read(RspFixLen);
  readfixlen = int(fix.size());
  if (fix.size() < RspFixLen) {
    // A short head is tested first as the reset marker; only when it is not that marker is it
    // reported as a timeout.
    if (IsGlobalReset(ModName, fix)) return tarvel::DownloadBreakError;
    log.logError("Rsp.RecvRsp:");
    log.logError(Format("MsgFix.__len__()=%zu, ->Cmd 0x%x, ", fix.size(), Cmd.Command));
    return tarvel::UartReadWriteTimeOutErr;
  }
  UnpackFix(fix);
  if (Trace().On(TraceSwitch::Cmd)) {
    log.log("Rsp.RecvRsp:MsgFix");
    log.log(Trace().trans(RspBytes()));
  }
  // A zero length reads nothing, and Data then holds an empty value rather than being unset.
  const size_t length = fix[5];
  Bytes data = length ? ser.read(length) : Bytes{};
  if (data.size() < length) {
    log.logError("Rsp.RecvRsp:");
    log.logError(Format("MsgData.__len__()=%zu", data.size()));
    return tarvel::UartReadWriteTimeOutErr;
  }
  if (step == 0) {
    // The bootloader variant sends no check value; FCS is zeroed so that RspBytes omits it and
    // CheckCrc skips it.
    FCS = 0;
  } else {
    const Bytes fcs = ser.read(RspCrcLen);
    if (fcs.size() < RspCrcLen) {
      log.logError("Rsp.RecvRsp:");
      log.logError(Format("FCSData.__len__()=%zu", fcs.size()));
      return tarvel::UartReadWriteTimeOutErr;
    }
    UnpackFCS(fcs);
  }
  UnpackData(std::move(data));
  if (Trace().On(TraceSwitch::Cmd)) {
    log.log("Rsp.RecvRsp:Msg");
    log.log(Trace().trans(RspBytes()));
  }
  return 0;
}

Bytes ProtocolRsp::RspBytes() const {
  // For example, a step answer with Lenth 4 serialises to 6 head bytes, 4 data bytes and a 4-byte
  // little-endian FCS, which makes 14 bytes.
  Bytes bytes{uint8_t(Command), uint8_t(Sequence), uint8_t(CID), uint8_t(NCID), uint8_t(Status), uint8_t(Lenth)};
  if (Data) Append(bytes, *Data);
  if (step != 0) AppendLe32(bytes, FCS);
  return bytes;
}

uint32_t ProtocolRsp::ComputedCrc() const {
  const uint8_t head[RspFixLen] = {uint8_t(Command), uint8_t(Sequence), uint8_t(CID),
                                   uint8_t(NCID),    uint8_t(Status),   uint8_t(Lenth)};
  const uint32_t crc = Crc32(head);
  // The head's CRC seeds the CRC over Data, so the result covers every byte before the FCS.
  return Data ? Crc32(*Data, crc) : crc;
}

int ProtocolRsp::CheckCrc(const ProtocolCmd& /*Cmd*/) const {
  if (step == 0) return 1;
  const uint32_t computed = ComputedCrc();
  if (computed == FCS) return 1;
  ModLog(ModName).logError(Format("FCS:0x%x, self.FCS:0x%x", computed, FCS));
  return 0;
}

int ProtocolRsp::CheckRsp(const ProtocolCmd& Cmd) {
  auto& log = ModLog(ModName);
  // The CRC is checked first, so the field comparisons below only ever see an answer that passed
  // its check.
  if (CheckCrc(Cmd) != 1) return tarvel::CrcCheckError;
  if (Command != Cmd.Command) {
    log.logError(Format("CheckRsp Fail:self.Command=0x%x Cmd.Command=0x%x", Command, Cmd.Command));
    Dump();
    return tarvel::CommandMissMatchErr;
  }
  if (Cmd.Command != DownloadDataCmd && Sequence != Cmd.Sequence) {
    log.logError(Format("Cmd.Command=0x%x self.Sequence=0x%x, Cmd.Sequence=0x%x", Cmd.Command, Sequence, Cmd.Sequence));
    return tarvel::SequenceCheckError;
  }
  // A data packet's answer carries the next sequence number, wrapping at 256; for example,
  // Cmd.Sequence 255 expects 0.
  if (Cmd.Command == DownloadDataCmd && Sequence != (Cmd.Sequence + 1) % 256) {
    log.logError(Format("DownloadDataCmd: self.Sequence=0x%x, Cmd.Sequence=0x%x", Sequence, Cmd.Sequence));
    log.logError(Format("CheckRsp: Status is %d", Status));
    return tarvel::SequenceCheckError;
  }
  if (CID != CIDV || NCID != NCIDV) return tarvel::CommandIDError;
  if (size_t(Lenth) > MaxRspDataLen) return tarvel::RspDataLenErr;
  if (Status == NACK) {
    // The refusal code is read only when exactly four data bytes came; otherwise the previous
    // value stays until Reset.
    if (Lenth == 4 && Data && Data->size() == 4) NackErrorCode = ReadLe32(*Data, 0);
    log.logError("CheckRsp: Status is Nack");
    return NACK;
  }
  if (Command == GetVersionCmd && Lenth != 12) {
    log.logError(Format("GetVersionCmd: self.Lenth=0x%x, not match len 0x0c", Lenth));
    return tarvel::RspDataLenErr;
  }
  if (Command == SelImageCmd && Lenth != 4) {
    log.logError(Format("SelImageCmd: self.Lenth=0x%x, not match len 0x04", Lenth));
    return tarvel::RspDataLenErr;
  }
  // A successful check is also dumped when tracing is on.
  Dump();
  return 0;
}

int ProtocolRsp::CheckDoneCmdRsp(const ProtocolCmd& /*Cmd*/) const {
  // The agent's answer to DoneCmd uses its own check bytes, and neither the sequence nor the CRC
  // is tested.
  if (Command != DoneCmd) return tarvel::CommandMissMatchErr;
  if (CID != LPCCIDV || NCID != LPCNCIDV) return tarvel::CommandIDError;
  return 0;
}

void ProtocolRsp::Dump() {
  if (Trace().On(TraceSwitch::MsgEnable)) ModLog(ModName).log(Format("RspDump:Len=%d", Lenth));
  if (Trace().On(TraceSwitch::RspData)) {
    Trace().TraceTime(ModName);
    ModLog(ModName).log(Trace().trans(RspBytes()));
  }
}

}  // namespace flash::download
