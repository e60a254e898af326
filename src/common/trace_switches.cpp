/*
 * Parses the hexadecimal trace mask, renders bytes for the log and keeps each module's switch
 * state. SetTraceInfo writes the mask, the selector and the fault-injection flag together under
 * set_mutex_, while On, Mask and TraceTime read the atomic mask without that lock. TraceTime keeps
 * the first stamp in start_micros_, set once by compare-and-swap, and trans picks its byte form
 * once, at construction.
 */
#include "common/trace_switches.h"

#include <cmath>
#include <ctime>

#include "common/format.h"
#include "common/timing.h"
#include "common/tarvel.h"

namespace flash {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Goes through GetTiming, so a virtual clock drives the stamps too; seconds times a million,
// rounded to the nearest microsecond.
int64_t NowMicros() { return std::llround(GetTiming().WallTime() * 1e6); }

// Floor division and its non-negative remainder.
int64_t FloorDiv(int64_t value, int64_t divisor) {
  // Truncating division, minus one when a remainder exists and the signs differ:
  // FloorDiv(-1500000, 1000000) is -1 - 1 = -2, and FloorMod then gives 500000.
  return value / divisor - ((value % divisor != 0) && ((value < 0) != (divisor < 0)));
}
int64_t FloorMod(int64_t value, int64_t divisor) { return value - FloorDiv(value, divisor) * divisor; }

}  // namespace

const std::array<const char*, kTraceSwitchCount>& TraceSwitchNames() {
  static const std::array<const char*, kTraceSwitchCount> names = {
      "TraceCmdFlag",    "TraceRspData",       "TraceSendData",  "TraceTimeFlag",
      "TraceCfgRawData", "TraceDeltaTimeFlag", "TraceMsgEnable", "TracePreambleDisable"};
  return names;
}

std::optional<uint8_t> ParseTraceMask(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  bool underscore_allowed = false;  // right after the prefix, or after a digit
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    underscore_allowed = true;
  }
  // Only the low eight bits matter, and they depend only on the value modulo 256.
  unsigned low = 0;
  bool any_digit = false;
  bool after_underscore = false;
  for (char c : text) {
    if (c == '_') {
      // An underscore with neither a digit nor the prefix just before it makes the text invalid:
      // "1__2" and "_1" both give nullopt, while "0x_1" is accepted.
      if (!underscore_allowed) return std::nullopt;
      underscore_allowed = false;
      after_underscore = true;
      continue;
    }
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    // Keeping only eight bits keeps the product small and leaves the low byte unchanged: "0x1_23"
    // goes 0x1, 0x12, 0x123 & 0xFF = 0x23.
    low = (low * 16 + unsigned(digit)) & 0xFF;
    any_digit = true;
    underscore_allowed = true;
    after_underscore = false;
  }
  if (!any_digit || after_underscore) return std::nullopt;
  // A negative value is the two's complement of the low byte: "-1" gives 0xFF, "-0x10" gives 0xF0,
  // and "-0" stays 0 through the final & 0xFF.
  return uint8_t(negative ? (0x100 - low) & 0xFF : low);
}

std::string HexText(ByteView data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(data.size() * 2);
  for (uint8_t byte : data) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

std::string EscapedBytesText(ByteView data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "b'";
  text.reserve(data.size() * 4 + 3);
  for (uint8_t byte : data) {
    text += "\\x";
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  text += "'";
  return text;
}

// kLoadTimeMask 0x30 has bit 4 (CfgRawData) set, so trans uses HexText; masks set later never
// change that choice.
TraceSwitches::TraceSwitches(std::string own_log_name)
    : own_log_name_(std::move(own_log_name)),
      plain_trans_(((kLoadTimeMask >> static_cast<int>(TraceSwitch::CfgRawData)) & 1) != 0) {}

void TraceSwitches::SetTraceInfo(std::optional<std::string_view> mask, std::string_view shown,
                                 std::optional<std::string> test_protocol) {
  std::optional<uint8_t> value;
  // A nullopt mask skips parsing and takes the same path as a bad text: the error line, then every
  // switch off.
  if (mask) value = ParseTraceMask(*mask);
  if (!value) {
    tLogMgr.ModLog(own_log_name_)
        .logError(Format("args.trace :%.*s invalid hex , trace will be set to 0", int(shown.size()), shown.data()));
  }
  const bool inject = test_protocol && *test_protocol == tarvel::TestProtocolMagic;
  // Parsing and logging stay outside the lock; only the three stores are inside, so two setters
  // never leave a mix of their values.
  std::lock_guard lock(set_mutex_);
  mask_.store(value.value_or(0), std::memory_order_release);
  test_protocol_ = std::move(test_protocol);
  fault_injection_.store(inject, std::memory_order_release);
}

std::optional<std::string> TraceSwitches::TestProtocol() const {
  std::lock_guard lock(set_mutex_);
  return test_protocol_;
}

std::optional<int64_t> TraceSwitches::StartTimeRecord() const {
  const int64_t stamp = start_micros_.load(std::memory_order_acquire);
  if (stamp == kNoStamp) return std::nullopt;
  return stamp;
}

void TraceSwitches::TraceTime(const std::string& module) {
  const uint8_t mask = Mask();  // one reading for the whole call
  const bool delta = (mask >> static_cast<int>(TraceSwitch::DeltaTime)) & 1;
  const int64_t now = NowMicros();
  if (delta) {
    // The first caller stores the stamp; concurrent first callers all measure from it.
    int64_t expected = kNoStamp;
    // Stores now only while the slot still holds kNoStamp; the first stamp is taken whenever
    // elapsed-time stamps are on, even while the time switch itself is off.
    start_micros_.compare_exchange_strong(expected, now, std::memory_order_acq_rel);
  }
  if (!((mask >> static_cast<int>(TraceSwitch::Time)) & 1)) return;
  int64_t seconds = 0;
  int64_t micros = 0;
  if (delta) {
    const int64_t elapsed = now - start_micros_.load(std::memory_order_acquire);
    // Days are dropped: an elapsed 90061.5 s (1 d 1 h 1 min 1.5 s) prints as "Time:3661.500000".
    seconds = FloorMod(FloorDiv(elapsed, 1000000), 86400);
    micros = FloorMod(elapsed, 1000000);
  } else {
    // The wall-clock form keeps only the local second within its minute plus the microseconds;
    // FloorDiv keeps a stamp before the epoch on the right second.
    const time_t whole = static_cast<time_t>(FloorDiv(now, 1000000));
    struct tm local {};
    localtime_r(&whole, &local);
    seconds = local.tm_sec;
    micros = FloorMod(now, 1000000);
  }
  tLogMgr.ModLog(module).log(Format("Time:%lld.%06lld", static_cast<long long>(seconds), static_cast<long long>(micros)));
}

std::string TraceSwitches::trans(ByteView data) const { return plain_trans_ ? HexText(data) : EscapedBytesText(data); }

void TraceSwitches::trace(const std::string& module, std::string_view message) { tLogMgr.ModLog(module).log(message); }

}  // namespace flash
