// Preamble synchronisation: the host writes a 4-byte preamble twice and the device echoes it.
#include "common/format.h"
#include "common/interrupt.h"
#include "download/dld_manage.h"
#include "download/download_constants.h"
#include "download/download_trace.h"
#include "download/protocol_cmd.h"
#include "download/protocol_info.h"
#include "download/protocol_rsp.h"
#include "serial/serial_port.h"

namespace flash::download {

namespace {

constexpr uint32_t kRomPreamble = 0x2B02D300;
constexpr uint32_t kAgentPreamble = 0x2B02D3AA;
constexpr double kPreambleReadTimeout = 0.5;
constexpr int64_t kPreSyncMaxErrCount = 6;  // 7 tries

// Sets the short preamble time-out and gives the port's own time-out back on every way out,
// an exception included, so the exchanges that follow read with the configured one.
class PreambleTimeout {
 public:
  explicit PreambleTimeout(SerialPort& ser) : ser_(ser), saved_(ser.timeout()) {
    ser_.set_timeout(kPreambleReadTimeout);
  }
  PreambleTimeout(const PreambleTimeout&) = delete;
  PreambleTimeout& operator=(const PreambleTimeout&) = delete;
  // On the normal way out a failure to restore is the port's failure and is reported.
  void Restore() {
    restored_ = true;
    ser_.set_timeout(saved_);
  }
  ~PreambleTimeout() {
    if (restored_) return;
    try {
      ser_.set_timeout(saved_);
    } catch (...) {  // already leaving with the first failure
    }
  }

 private:
  SerialPort& ser_;
  std::optional<double> saved_;
  bool restored_ = false;
};

void WriteAll(SerialPort& ser, ByteView data) {
  if (ser.write(data) != data.size()) throw SerialError("preamble: short write to " + ser.port());
}

}  // namespace

// What the two preamble routines do differently.
struct DLDManage::PreambleVariant {
  const char* send_trace;
  const char* received_trace;
  const char* break_line;
  const char* success_line;
  const char* error_line;        // with the bytes read
  bool log_sent_bytes;           // TraceSendData: also the 8 bytes written
  bool log_short_reads;          // the out_waiting and "Len %d <4" lines
};

int DLDManage::PreambleSync(SerialPort& ser, const PreambleVariant& variant, uint32_t preamble,
                            int64_t MaxErrCount) {
  TraceSwitches& trace = Trace();
  int64_t ErrCount = 0;
  int RetValue = 0;
  if (!trace.On(TraceSwitch::PreambleDisable)) trace.trace(ModName_, variant.send_trace);
  Bytes word;
  AppendLe32(word, preamble);
  ser.flush();
  PreambleTimeout timeout(ser);
  for (;;) {
    if (ErrCount > MaxErrCount) {
      RetValue = PreambleNoRspErr;
      break;
    }
    ThrowIfInterrupted();
    WriteAll(ser, word);
    WriteAll(ser, word);
    if (trace.On(TraceSwitch::SendData)) {
      trace.TraceTime(ModName_);
      if (variant.log_sent_bytes) {
        Bytes both = word;
        Append(both, word);
        log_.log(trace.trans(both));
      }
    }
    const Bytes Msg = ser.read(4);
    if (Msg.size() < 4) {
      if (variant.log_short_reads) {
        if (const size_t pending = ser.out_waiting(); pending > 0) {
          log_.logError(Format("Preamble out_waiting %zu bytes ", pending));
        }
        log_.log(Format("Preamble Received Rsp ,  Len %zu <4  ", Msg.size()));
      }
      // Not flushed: a late echo can still be read by the next try.
      ++ErrCount;
      continue;
    }
    if (!trace.On(TraceSwitch::PreambleDisable)) trace.trace(ModName_, variant.received_trace);
    if (IsGlobalReset(ModName_, Msg)) {
      log_.logError(variant.break_line);
      RetValue = tarvel::DownloadBreakError;
      break;
    }
    if (Msg == word) {
      if (trace.On(TraceSwitch::RspData)) trace.TraceTime(ModName_);
      log_.log(variant.success_line);
      log_.log(trace.trans(Msg));
      break;
    }
    log_.logError(Format(variant.error_line, trace.trans(Msg).c_str()));
    ser.flush();
    ser.flushInput();
    ++ErrCount;
  }
  timeout.Restore();
  return RetValue;
}

int DLDManage::DLDIdleProcess(SerialPort& ser) {
  static const PreambleVariant variant{
      "Preamble Send", "Preamble Received Rsp", "Peamble Sync break", "Peamble Sync Success",
      "Preamble Received Rsp err:%s ", true, true};
  const int64_t MaxErrCount = max_preamble_cnt;
  const uint32_t preamble = PortStep(ser) == 0 ? kRomPreamble : kAgentPreamble;
  return PreambleSync(ser, variant, preamble, MaxErrCount);
}

int DLDManage::DLDPreSync(SerialPort& ser) {
  static const PreambleVariant variant{
      "DLDPreSync Preamble Send", "DLDPreSync Preamble Received Rsp", "DLDPreSync break", "DLDPreSync Sync Success",
      "DLDPreSync Preamble Received Rsp err:%s ", false, false};
  return PreambleSync(ser, variant, kAgentPreamble, kPreSyncMaxErrCount);
}

int DLDManage::DetectTrySync(SerialPort& ser) {
  ser.set_step(0);
  try {
    const int ret = DLDIdleProcess(ser);
    if (ret != 0) log_.logError("Download->DetectSync failed");
    return ret;
  } catch (const UserInterrupt&) {
    log_.logError("Download->DetectSync DownloadBreak");
    return tarvel::DownloadBreakError;
  } catch (const std::exception& error) {
    log_.logError("Download->DetectSync except");
    log_.logError(error.what());
    return tarvel::LineExceptError;
  }
}

}  // namespace flash::download
