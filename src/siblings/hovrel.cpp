#include "siblings/hovrel.h"

#include <algorithm>

#include "common/args.h"
#include "common/bytes.h"
#include "common/format.h"
#include "serial/port_timeout.h"
#include "serial/serial_port.h"
#include "common/pelisk.h"
#include "common/tarvel.h"

namespace hovrel {
namespace {

// The chip's words, sent least significant byte first: the ROM bootloader echoes its preamble, a
// running agent its sync word. Each goes out twice and one echo answers both.
constexpr auto kRomPreamble = flash::Le32Bytes(0x2B02D300u);
constexpr auto kAgentSyncWord = flash::Le32Bytes(0x2B02D3CDu);
// A board that runs either program echoes at once; a long wait only slows a silent board.
constexpr double kEchoTimeout = 0.5;

bool Echoes(flash::SerialPort& ser, flash::ByteView word) {
  ser.flushInput();
  ser.write(word);
  ser.write(word);
  return std::ranges::equal(ser.read(word.size()), word);
}

}  // namespace

HovrelMgr::HovrelMgr(const flash::LineParent& line) : ModName_(line.ModName()) {}

void HovrelMgr::BootDetClearStat() {
  stat_.store(tDetIdleStat);
  pelisk::LogMgr().ModLog(ModName_).logDebug("BootDetClearStat");
}

void HovrelMgr::BootDetMarkStat(int stat) {
  stat_.store(stat);
  pelisk::LogMgr().ModLog(ModName_).logDebug(flash::Format("BootDetMarkStat %d", stat));
}

int HovrelMgr::BootDetGetStat() const { return stat_.load(); }

int HovrelMgr::BootDetMgrMain(const flash::Args& args) {
  auto& log = pelisk::LogMgr().ModLog(ModName_);
  if (!args.ser) {
    log.logError("BootDetMgrMain no port");
    return tarvel::PreambleNoRspErr;
  }
  flash::SerialPort& ser = *args.ser;
  try {
    flash::ScopedPortTimeout timeout(ser, kEchoTimeout);
    if (Echoes(ser, kRomPreamble)) {
      log.log("BootDetMgrMain rom detected");
      return 0;
    }
    if (Echoes(ser, kAgentSyncWord)) {
      log.log("BootDetMgrMain agent detected");
      return 1;
    }
  } catch (const flash::SerialError& error) {
    log.logError(flash::Format("BootDetMgrMain port error: %s", error.what()));
  }
  log.log("BootDetMgrMain no response");
  return tarvel::PreambleNoRspErr;
}

}  // namespace hovrel
