// One command exchange of the download protocol: send, receive, check, retry.
#include <stdexcept>

#include "common/format.h"
#include "common/interrupt.h"
#include "common/timing.h"
#include "download/dld_manage.h"
#include "download/download_constants.h"
#include "download/download_trace.h"
#include "download/protocol_cmd.h"
#include "download/protocol_info.h"
#include "download/protocol_rsp.h"
#include "serial/serial_port.h"
#include "common/tarvel.h"

namespace flash::download {

namespace {

constexpr int MaxErrCount = 4;           // tries 0 to 4
constexpr int MaxSilentTries = 3;        // silent tries that end the exchange
constexpr double kRecvFailPause = 1.0;   // after every failed receive
constexpr double kSilenceEndPause = 1.2; // after the last silent try
constexpr double kCheckFailPause = 0.1;  // after a failed check that is retried

// The 32-bit value that leads an answer's data. An answer that passed the checks with fewer
// bytes is a protocol error: nothing sound can be stored from it.
uint32_t AnswerWord(pelisk::Logger& log, const ProtocolRsp& Rsp) {
  const size_t length = Rsp.Data ? Rsp.Data->size() : 0;
  if (length < 4) {
    const std::string reason =
        Format("MsgProcess: answer to cmd 0x%x carries %zu data bytes, 4 needed", unsigned(Rsp.Command), length);
    log.logError(reason);
    throw std::runtime_error(reason);
  }
  return ReadLe32(*Rsp.Data, 0);
}

}  // namespace

int DLDManage::MsgProcess(SerialPort& Ser, ProtocolCmd& Cmd, ProtocolRsp& Rsp, ProtocolInfo& Info) {
  int Ret = 0;
  int ErrCount = 0;
  int RspNoCount = 0;
  const bool trace_cmd = Trace().On(TraceSwitch::Cmd);
  if (trace_cmd) {
    log_.log("MsgProcess Start      \t\t\t******");
    Cmd.DumpFix();
    log_.log("MsgProcess Sending  \t\t\t******");
  }
  for (;;) {
    if (ErrCount > MaxErrCount) {
      Ret = tarvel::MsgMaxCntErr;
      log_.logError(Format("MsgProcess: RecvRsp Ret=0x%x, exceed MaxErrCount=%d ", Ret, MaxErrCount));
      break;
    }
    ThrowIfInterrupted();
    Rsp.Reset();
    Ser.flushInput();
    Cmd.ErrCount = ErrCount;
    Cmd.UpdateSequece(Info);
    Cmd.Send(Ser);
    // The device may miss the first disconnect while it is still busy with the transfer.
    if (Cmd.Command == DisconnectCmd) Cmd.Send(Ser);

    Ret = Rsp.RecvRsp(Ser, Cmd);
    if (Ret != 0) {
      ++ErrCount;
      GetTiming().Sleep(kRecvFailPause);
      if (Rsp.readfixlen == 0 && ++RspNoCount >= MaxSilentTries) {
        log_.logError(Format("MsgProcess: RecvRsp RspNoCount %d, return ", RspNoCount));
        GetTiming().Sleep(kSilenceEndPause);
        break;
      }
      log_.logError(Format("MsgProcess: RecvRsp Ret=0x%x", Ret));
      continue;
    }

    Ret = Rsp.CheckRsp(Cmd);
    if (PortStep(Ser) == 1 && Cmd.Command == DoneCmd && Ret == tarvel::CommandIDError) {
      // The agent answers the done command with its own identity bytes.
      if (Rsp.CheckDoneCmdRsp(Cmd) != 0) {
        ++ErrCount;
        log_.logError(Format("MsgProcess: CheckRsp Ret=0x%x", Ret));
        continue;
      }
      log_.log("MsgProcess: CheckRsp Receive LPC Done Rsp");
      Ret = 0;
    } else if (Ret != 0) {
      ++ErrCount;
      if (Ret == NACK && !tarvel::IsRetryableNack(Rsp.NackErrorCode)) {
        log_.logError(Format("MsgProcess: CheckRsp Ret=0x%x, Errorcdoe = 0x%x", Ret, unsigned(Rsp.NackErrorCode)));
        break;
      }
      log_.logError(Format("MsgProcess: CheckRsp Ret=0x%x", Ret));
      GetTiming().Sleep(kCheckFailPause);
      continue;
    }

    switch (Rsp.Command) {
      case GetVersionCmd:
        Info.Version = Rsp.Data.value_or(Bytes());
        break;
      case SelImageCmd:
        Info.CurImageId = AnswerWord(log_, Rsp);
        break;
      case DataHeadCmd:
        Info.BufferLen = AnswerWord(log_, Rsp);
        break;
      case DldReadMemCmd:
        Info.ReadBackData = AnswerWord(log_, Rsp);
        break;
      default:
        break;
    }
    break;
  }

  // The data counter numbers data packets only; a resent packet keeps its number.
  if (Rsp.Command == DownloadDataCmd) {
    Info.CurDownCmdSequence = (Info.CurDownCmdSequence + 1) & 0xFF;
  } else {
    Info.CurOtherCmdSequence = (Info.CurOtherCmdSequence + 1) & 0xFF;
  }
  if (trace_cmd) log_.log("MsgProcess End      \t\t\t******");
  return Ret;
}

}  // namespace flash::download
