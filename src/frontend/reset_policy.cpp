#include "common/format.h"
#include "common/timing.h"
#include "frontend/command_words.h"
#include "frontend/line_control.h"
#include "common/process_runner.h"

namespace flash::frontend {
namespace {

constexpr int kResetOnce = 0;
constexpr int kResetAlways = 1;
constexpr int kResetNever = 2;
constexpr int kWayForced = 1;

// The external program's argument vector: the configured words, then the port and, when
// one is recorded, the top configuration file, each as an argument of its own, so nothing in
// a port or path name can become a command. nullopt when the configured text has an open quote.
std::optional<std::vector<std::string>> ExternResetCommand(const Args& args, const SerialPort& ser,
                                                           const std::optional<std::string>& top) {
  auto words = SplitCommandWords(args.externreset);
  if (!words) return std::nullopt;
  words->push_back("--portnum");
  words->push_back(ser.port());
  if (top && !top->empty()) {
    words->push_back("--cfgfile");
    words->push_back(*top);
  }
  return words;
}

}  // namespace

int LineControl::ResetBoard(Args& args, SerialPort& ser, int way) {
  if (!args.externreset.empty()) return ResetBoardExtern(args, ser, way);

  const auto reset_by_pins = [&] {
    const int ret = ResetBoardForce(args, ser);
    if (ret == 0) SetBoardStatus(BoardStatusReset);
    return ret;
  };
  if (way == kWayForced) return reset_by_pins();
  switch (args.reset) {
    case kResetOnce:
      if (args.skipconnect.value_or(0) != 0) {
        Log().log("ResetBoard skip for straight download");
        return 0;
      }
      if (GetBoardStatus() == BoardStatusReset) return 0;
      return reset_by_pins();
    case kResetAlways: {
      const int ret = reset_by_pins();
      if (ret == 0) parent_.SetAgDownloadStatus(AgNotDownloadStatus);
      return ret;
    }
    case kResetNever:
      Log().log("ResetBoard skip for straight download");
      return 0;
    default:
      return 0;
  }
}

int LineControl::ResetBoardExtern(Args& args, SerialPort& ser, int way) {
  if (args.externreset == "dummy") {
    Log().log("ResetBoardExtern skip");
    return 0;
  }
  if (way == kWayForced) {
    const int ret = RunExternReset(args, ser, way);
    if (ret == 0) parent_.SetAgDownloadStatus(AgNotDownloadStatus);
    return ret;
  }
  if (args.reset != kResetOnce) {
    // With an external program configured, "always" resets nothing, like "never".
    Log().log("ResetBoardExtern skip for straight download");
    return 0;
  }
  if (args.skipconnect.value_or(0) != 0) {
    Log().log("ResetBoard skip for straight download");
    return 0;
  }
  if (GetBoardStatus() == BoardStatusReset) return 0;
  return RunExternReset(args, ser, way);
}

int LineControl::RunExternReset(const Args& args, const SerialPort& ser, int way) {
  const auto command = ExternResetCommand(args, ser, parent_.TopCfgFile());
  const std::string shown = command ? JoinCommandWords(*command) : args.externreset;
  Log().log("ResetBoardExtern start");
  if (way == kWayForced) {
    Log().log(Format("ResetBoardExtern:%s ", shown.c_str()));
  } else {
    Log().logDebug(Format("%s ", shown.c_str()));
  }

  ProgramResult result;
  if (command) {
    result = RunProgram(*command);
  } else {
    result = {kProgramNotStarted, "a quote in the command is not closed"};
  }
  if (!result.start_error.empty()) {
    Log().logError(Format("ResetBoardExtern cannot start %s: %s", shown.c_str(), result.start_error.c_str()));
  }
  // The board needs a moment after the program before its port is opened.
  GetTiming().Sleep(0.5);
  if (result.status != 0) {
    Log().logError(Format("ResetBoardExtern failed, ret = %d", result.status));
    return result.status;
  }
  Log().log("ResetBoardExtern finish");
  SetBoardStatus(BoardStatusReset);
  return 0;
}

}  // namespace flash::frontend
