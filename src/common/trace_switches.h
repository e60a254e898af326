#pragma once
// The trace switches of a protocol module: eight on/off switches set from a hexadecimal mask,
// the fault-injection selector, the first time stamp, and the trace helpers that read them.
// Download and Vossel each keep their own instance, module-wide and separate; every line's
// thread sets them before it connects, and readers on other lines see the last writer's
// values whole.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/pelisk.h"

namespace flash {

// Bit n of the trace mask switches TraceSwitch(n).
enum class TraceSwitch : int {
  Cmd = 0,          // TraceCmdFlag: frame send/receive lines, exchange start/end lines
  RspData,          // TraceRspData: received bytes
  SendData,         // TraceSendData: sent bytes
  Time,             // TraceTimeFlag: the lines of TraceTime
  CfgRawData,       // TraceCfgRawData: raw data dumps (and, at load, the form of trans)
  DeltaTime,        // TraceDeltaTimeFlag: stamps as time since the first stamp
  MsgEnable,        // TraceMsgEnable: summary lines of the frame dumps
  PreambleDisable,  // TracePreambleDisable: silences the preamble routines' trace
};
inline constexpr int kTraceSwitchCount = 8;

// The switches' names as the modules expose them, in bit order.
const std::array<const char*, kTraceSwitchCount>& TraceSwitchNames();

// Reads a mask text the way the configuration writes it: blanks around, an optional sign, an
// optional 0x prefix, hexadecimal digits in either case with single underscores between them
// (and right after the prefix), any number of digits. Gives the low eight bits of the value's
// two's complement, or nullopt for a text of any other form.
std::optional<uint8_t> ParseTraceMask(std::string_view text);

// Two lower-case hex digits per byte, nothing between: "2b02d3ee".
std::string HexText(ByteView data);
// The bytes as a Python bytes literal of escapes: "b'\x2b\x02'".
std::string EscapedBytesText(ByteView data);

class TraceSwitches {
 public:
  // Values before the first SetTraceInfo: raw-data and elapsed-time stamps on, the rest off.
  static constexpr uint8_t kLoadTimeMask = 0x30;

  // `own_log_name` is the module's own log module, which only SetTraceInfo writes to.
  explicit TraceSwitches(std::string own_log_name);

  // Sets all eight switches and the fault-injection selector in one step. `mask` is the
  // record's trace text, or nullopt when its value is no text; `shown` is how the value
  // prints in the error line. An invalid mask logs that line and turns every switch off.
  // `test_protocol` nullopt means the record has none (the selector then reads as 0).
  void SetTraceInfo(std::optional<std::string_view> mask, std::string_view shown,
                    std::optional<std::string> test_protocol);
  void SetTraceInfo(std::string_view mask, std::optional<std::string> test_protocol) {
    SetTraceInfo(mask, mask, std::move(test_protocol));
  }

  bool On(TraceSwitch which) const { return (Mask() >> static_cast<int>(which)) & 1; }
  uint8_t Mask() const { return mask_.load(std::memory_order_acquire); }
  // The general trace switch: always 1, `trace` writes only while it is.
  static constexpr int TraceFlag = 1;

  // The selector as last set: the empty text at load, nullopt once set from a record without
  // one (it then reads as the integer 0).
  std::optional<std::string> TestProtocol() const;
  // Whether the selector equals the fault-injection text.
  bool FaultInjectionOn() const { return fault_injection_.load(std::memory_order_acquire); }

  // The first time stamp in microseconds since the epoch, once taken.
  std::optional<int64_t> StartTimeRecord() const;

  // Takes the first stamp when elapsed-time stamps are on and none was taken yet, then, when
  // time stamps are on, logs "Time:<seconds>.<microseconds>" under `module`: time since the
  // first stamp (days left out) or the second within the minute of the local wall clock.
  void TraceTime(const std::string& module);
  // Renders bytes for the log, in the form fixed when the switches were made.
  std::string trans(ByteView data) const;
  // Writes `message` under `module` (the general switch is always on).
  void trace(const std::string& module, std::string_view message);

  const std::string& OwnLogName() const { return own_log_name_; }

 private:
  std::string own_log_name_;
  // The form of trans is chosen once, from the raw-data switch's load-time value.
  const bool plain_trans_;
  std::atomic<uint8_t> mask_{kLoadTimeMask};
  std::atomic<bool> fault_injection_{false};
  mutable std::mutex set_mutex_;  // one SetTraceInfo at a time, so the last one wins whole
  std::optional<std::string> test_protocol_{std::string()};
  static constexpr int64_t kNoStamp = INT64_MIN;
  std::atomic<int64_t> start_micros_{kNoStamp};
  pelisk::LogMgr tLogMgr;
};

}  // namespace flash
