/*
 * Builds the fatal error's message, the log probe and the option parsers. Both parsers turn
 * config's parse result (sign, low 64 bits, and whether the value fits 64 bits) into either a
 * value or an exception.
 */
#include "frontend/module_utils.h"

#include <limits>

#include "common/format.h"
#include "config/config_module.h"
#include "config/number_text.h"
#include "common/pelisk.h"

namespace flash::frontend {

namespace {

[[noreturn]] void InvalidLiteral(std::string_view text, int base) {
  throw std::invalid_argument(Format("invalid literal for int() with base %d: '%.*s'", base,
                                     static_cast<int>(text.size()), text.data()));
}

}  // namespace

FatalError FatalError::WithResult(const std::string& message, int64_t result) {
  // Negating in unsigned arithmetic keeps INT64_MIN valid: -26 gives magnitude 26 and the text
  // "-0x1a".
  const uint64_t magnitude = result < 0 ? uint64_t{0} - static_cast<uint64_t>(result) : static_cast<uint64_t>(result);
  return FatalError(message + Format(" (result was %s0x%llx)", result < 0 ? "-" : "",
                                     static_cast<unsigned long long>(magnitude)));
}

void TestLog(const std::string& ModName, const std::string& lineno) {
  // Writes through a LogMgr made for this call, not a shared one.
  pelisk::LogMgr().ModLog(ModName).log(" lineno: " + lineno + " ");
}

std::string trans(const Bytes& bytes) { return config::trans(bytes); }

int64_t arg_auto_int(std::string_view x) {
  const auto parsed = config::ParseAutoBaseText(x);
  if (!parsed) InvalidLiteral(x, 0);
  // A negative value may go one beyond INT64_MAX: "-0x8000000000000000" passes, but
  // "0x8000000000000000" overflows.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (parsed->negative ? 1 : 0);
  if (!parsed->fits64 || parsed->low64 > limit) {
    throw std::overflow_error(std::string(x) + " does not fit in 64 bits");
  }
  return static_cast<int64_t>(parsed->Wrapped(64));
}

int64_t StringToInt(std::string_view strVar) {
  const auto parsed = config::ParseHexText(strVar);
  if (!parsed) InvalidLiteral(strVar, 16);
  // A minus sign passes only for zero: "-0" gives 0, while "-1" throws.
  if (parsed->negative && (parsed->low64 != 0 || !parsed->fits64)) {
    // An erase address or length below zero would wrap round to the top of the flash.
    throw std::invalid_argument(std::string(strVar) + " is negative");
  }
  // "FFFFFFFF" gives 4294967295, while "100000000" throws.
  if (!parsed->fits64 || parsed->low64 > 0xFFFFFFFFull) {
    throw std::invalid_argument(std::string(strVar) + " large than int32");
  }
  return static_cast<int64_t>(parsed->low64);
}

}  // namespace flash::frontend
