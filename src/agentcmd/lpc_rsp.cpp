/*
 * Receives and checks the agent's answers. RecvRsp reads a 6-byte head, then as many data bytes as
 * its length byte gives, corrected for reset and flash-block answers, then a 4-byte FCS. CheckRsp
 * then tests the CRC-32, the echoed command and sequence, the CID pair, the status and per-command
 * lengths. Reset must come before each receive, because a failed receive leaves head fields set,
 * and readfixlen tells MsgProcess whether any head byte arrived. A reset answer that fails its CRC
 * may still be accepted when it looks like the reset acknowledgement.
 */
#include "agentcmd/lpc_rsp.h"

#include <algorithm>

#include "agentcmd/agent_trace.h"
#include "agentcmd/lpc_cmd.h"
#include "agentcmd/lpc_constants.h"
#include "agentcmd/lpc_info.h"
#include "common/checksum.h"
#include "common/format.h"
#include "common/timing.h"
#include "siblings/cormish.h"
#include "common/tarvel.h"

namespace flash::agentcmd {

namespace {

// The reset acknowledgement: ResetRspFix twice, little-endian.
constexpr auto kResetRspBytes = Le32Bytes(ResetRspFix, ResetRspFix);

// How long the reset answer is given to arrive before its waiting bytes are counted.
constexpr double kResetSettleSeconds = 0.5;

}  // namespace

// readfixlen back at 0 marks a try as silent until RecvRsp reads head bytes.
void LPCRsp::Reset() {
  Command = Sequence = CID = NCID = Status = Lenth = 0;
  Data.reset();
  FCS = 0;
  NackErrorCode = 0;
  readfixlen = 0;
}

void LPCRsp::UnpackFix(ByteView MsgFix) {
  // RecvRsp calls this only after reading a full head; a shorter view throws instead of being read
  // past its end.
  if (MsgFix.size() < RspFixLen) {
    throw std::invalid_argument(Format("LPCRsp.UnpackFix: %zu head bytes, need %zu", MsgFix.size(), RspFixLen));
  }
  Command = MsgFix[0];
  Sequence = MsgFix[1];
  CID = MsgFix[2];
  NCID = MsgFix[3];
  Status = MsgFix[4];
  Lenth = MsgFix[5];
}

void LPCRsp::UnpackFCS(ByteView FCSData) { FCS = ReadLe32(FCSData, 0); }

// Lengths from 4 to 8 are taken as they are. Outside that range, the bytes waiting on the port
// after 0.5 s decide. 12 or more give the acknowledgement length 8, 8 or more give the refusal
// length 4, and fewer keep the head's length. Example: a length byte of 0xFA with 12 bytes waiting
// becomes 8.
size_t LPCRsp::FixSysResetRspLen(size_t Lenth, SerialPort& ser, const LPCCmd& Cmd) {
  pelisk::Logger& logger = tLogMgr.ModLog(ModName);
  logger.logWarn("FixSysResetRspLen, start");
  if (Cmd.Command != LpcSysReset) return Lenth;

  size_t NewLen = Lenth;
  const bool too_long = Lenth > LpcSysResetAckRspCellLen;
  const bool too_short = Lenth < LpcSysResetNackRspDataLen;
  if (too_long || too_short) {
    GetTiming().Sleep(kResetSettleSeconds);
    const size_t WaitingLen = ser.in_waiting();
    if (too_long) {
      logger.logWarn(Format("FixSysResetRspLen, Lenth too long, in waiting %zu", WaitingLen));
    } else {
      logger.log(Format("FixSysResetRspLen, Lenth too short, in waiting %zu", WaitingLen));
    }
    if (WaitingLen >= LpcSysResetAckRspCellLen + RspCrcLen) {
      NewLen = LpcSysResetAckRspCellLen;
      logger.log(too_long ? "FixSysResetRspLen loc1" : "FixSysResetRspLen loc4");
    } else if (WaitingLen >= LpcSysResetNackRspDataLen + RspCrcLen) {
      NewLen = LpcSysResetNackRspDataLen;
      logger.log(too_long ? "FixSysResetRspLen loc2" : "FixSysResetRspLen loc5");
    }
  }
  if (NewLen != Lenth) logger.logWarn(Format("FixSysResetRspLen org len %zu, new len%zu", Lenth, NewLen));
  return NewLen;
}

int LPCRsp::RecvRsp(SerialPort& ser, const LPCCmd& Cmd) {
  pelisk::Logger& logger = tLogMgr.ModLog(ModName);
  const Bytes MsgFix = ser.read(RspFixLen);
  // 0 means the agent sent nothing, which MsgProcess counts toward its limit of silent answers.
  readfixlen = static_cast<int>(MsgFix.size());
  if (MsgFix.size() < RspFixLen) {
    Trace().TraceTime(ModName);
    logger.logError("Rsp.RecvRsp:");
    logger.logError(Format("MsgFix.__len__()=%zu", MsgFix.size()));
    return tarvel::UartReadWriteTimeOutErr;
  }
  UnpackFix(MsgFix);
  if (Trace().On(TraceSwitch::Cmd)) {
    logger.log("Rsp.RecvRsp:MsgFix");
    logger.log(Trace().trans(RspBytes()));
  }

  size_t DataLen = Lenth;
  if (Cmd.Command == LpcSysReset) DataLen = FixSysResetRspLen(DataLen, ser, Cmd);
  // Only a flash-block answer with status 0 has the fixed length byte standing for one 64 KB
  // block; other statuses carry their real length.
  if (Cmd.Command == LpcFlhBlkRead && Status == 0) {
    if (Lenth != FlhBlkRdRspFakeLen) {
      logger.logError(Format("Rsp.RecvRsp:LpcFlhBlkRead LenthID %d != 0xfa", Lenth));
      return tarvel::CmdParaError;
    }
    DataLen = MaxRspFlhBlkRdDataLen;
  }

  Bytes MsgData = DataLen > 0 ? ser.read(DataLen) : Bytes{};
  if (MsgData.size() < DataLen) {
    logger.logError("Rsp.RecvRsp:");
    logger.logError(Format("MsgData.__len__()=%zu", MsgData.size()));
    return tarvel::UartReadWriteTimeOutErr;
  }
  const Bytes FCSData = ser.read(RspCrcLen);
  if (FCSData.size() < RspCrcLen) {
    logger.logError("Rsp.RecvRsp:");
    logger.logError(Format("FCSData.__len__()=%zu", FCSData.size()));
    return tarvel::UartReadWriteTimeOutErr;
  }
  // Data and FCS are stored only once the whole frame has arrived; a time-out above leaves them as
  // Reset left them.
  UnpackData(std::move(MsgData));
  UnpackFCS(FCSData);
  if (Trace().On(TraceSwitch::Cmd)) {
    logger.log("Rsp.RspBytes:Msg");
    logger.log(Trace().trans(RspBytes()));
  }
  return 0;
}

// The frame is rebuilt from the decoded fields, so CheckCrc works on what was unpacked. With no
// data, it is the head and the FCS only.
Bytes LPCRsp::RspBytes() const {
  Bytes frame = {Command, Sequence, CID, NCID, Status, Lenth};
  if (Data) Append(frame, *Data);
  AppendLe32(frame, FCS);
  return frame;
}

int LPCRsp::IsLikelyResetRsp() const {
  pelisk::Logger& logger = tLogMgr.ModLog(ModName);
  if (!Data) {
    logger.log("IsLikelyResetRsp ,Data none");
    return 0;
  }
  const size_t DataLen = Data->size();
  if (CID == CIDV && NCID == NCIDV && DataLen == LpcSysResetAckRspCellLen) {
    logger.log("IsLikelyResetRsp command id match");
    return 1;
  }
  const ByteView pattern = kResetRspBytes;
  const size_t CmpLen = std::min(DataLen, pattern.size());
  int MatchCnt = 0;
  // Data is compared in byte pairs against at most the first 8 bytes of the pattern. One matching
  // pair is enough, and an odd last byte is ignored. Example: data that begins with the pattern's
  // first two bytes returns 1 whatever follows.
  for (size_t Idx = 0; Idx + 1 < CmpLen; Idx += 2) {
    if ((*Data)[Idx] == pattern[Idx] && (*Data)[Idx + 1] == pattern[Idx + 1]) ++MatchCnt;
  }
  logger.log(Format("IsLikelyResetRsp MatchCnt %d", MatchCnt));
  if (MatchCnt >= 1) return 1;
  logger.log("IsLikelyResetRsp Data " + Trace().trans(*Data));
  return 0;
}

int LPCRsp::CheckCrc(const LPCCmd& /*Cmd*/) const {
  const Bytes frame = RspBytes();
  // CRC-32 over the head and data, that is, everything but the trailing four FCS bytes.
  const uint32_t computed = Crc32(ByteView(frame).first(frame.size() - RspCrcLen));
  if (computed != FCS) {
    tLogMgr.ModLog(ModName).logError(Format("FCS:0x%x, self.FCS:0x%x", computed, FCS));
    return 0;
  }
  return 1;
}

int LPCRsp::CheckRsp(const LPCCmd& Cmd) {
  pelisk::Logger& logger = tLogMgr.ModLog(ModName);
  // The CRC is tested first so that no field of a damaged frame is trusted. For a reset command, a
  // likely reset answer passes here without the command, sequence and CID checks.
  if (CheckCrc(Cmd) != 1) {
    if (Cmd.Command == LpcSysReset && IsLikelyResetRsp() == 1) {
      logger.log("CheckRsp, Likely a reset rsp");
      return 0;
    }
    return tarvel::CrcCheckError;
  }
  if (Command != Cmd.Command) {
    logger.logError(Format("CheckRsp Fail:self.Command=0x%x Cmd.Command=0x%x", Command, Cmd.Command));
    Dump();
    return tarvel::CommandMissMatchErr;
  }
  if (Sequence != Cmd.Sequence) {
    logger.logError(
        Format("Cmd.Command=0x%x self.Sequence=0x%x, Cmd.Sequence=0x%x", Cmd.Command, Sequence, Cmd.Sequence));
    return tarvel::SequenceCheckError;
  }
  if (CID != CIDV || NCID != NCIDV) return tarvel::CommandIDError;
  // A one-byte length never exceeds MaxRspDataLen, so there is no length bound to test here.
  if (Status == NACK) {
    // The refusal's error code is read only when there are exactly four data bytes; otherwise it
    // stays 0 from Reset.
    if (Lenth == 4 && Data && Data->size() == 4) NackErrorCode = ReadLe32(*Data, 0);
    return NACK;
  }
  // MsgProcess reads the burn status as four little-endian bytes, so any other length is refused.
  if (Command == LpcGetBurnStatus && Lenth != 4) {
    logger.logError(Format("CheckRsp LpcGetBurnStatus Lenth(%d) != 4", Lenth));
    return tarvel::RspDataLenErr;
  }
  if (Command == LpcEFuseRead) {
    if (Lenth != cormish::EFuseReadRspCellLen) {
      logger.logError(Format("CheckRsp Lenth(%d) != EFuseReadRspCellLen(%zu)", Lenth, cormish::EFuseReadRspCellLen));
      return tarvel::RspDataLenErr;
    }
    // A record that fails its own check is as unusable as a damaged frame: the exchange
    // retries it rather than store bad e-fuse values.
    if (const int cell = cormish::CheckEFuseReadRspCell(ModName, Data ? ByteView(*Data) : ByteView()); cell != 0) {
      return cell;
    }
  }
  Dump();
  return 0;
}

void LPCRsp::Dump() const {
  pelisk::Logger& logger = tLogMgr.ModLog(ModName);
  if (Trace().On(TraceSwitch::MsgEnable)) logger.log(Format("RspDump:Len=%d", Lenth));
  if (Trace().On(TraceSwitch::RspData)) {
    Trace().TraceTime(ModName);
    logger.log(Trace().trans(RspBytes()));
  }
}

void LPCInfo::Dump() const { tLogMgr.ModLog(ModName).log("LPCInfo Dump:"); }

// CommandStep::Run calls this for a failed exchange.
void DumpAll(const std::string& ModName, LPCCmd& Cmd, const LPCRsp& Rsp, const LPCInfo& Info) {
  tLogMgr.ModLog(ModName).log("DumpAll:");
  Cmd.Dump();
  Rsp.Dump();
  Info.Dump();
}

}  // namespace flash::agentcmd
