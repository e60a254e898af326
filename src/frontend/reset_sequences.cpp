#include <functional>

#include "common/exception_text.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "common/timing.h"
#include "frontend/line_control.h"
#include "common/tarvel.h"

namespace flash::frontend {

// What tells the two pin sequences apart besides their pulse.
struct LineControl::PinSequence {
  const char* open_trace;
  bool trace_before_open;
  const char* fail_trace;
  const char* close_trace;
};

int LineControl::ResetBoardForce(Args& args, SerialPort& ser) {
  return args.detect != 0 ? ResetBoardExcuteDetectMod(args, ser) : ResetBoardExcuteNormalMod(args, ser);
}

int LineControl::ResetBoardExcuteNormalMod(Args& args, SerialPort& ser) {
  static constexpr PinSequence kNormal{"ResetBoard (Normal Mod):%s", false, "ResetBoard (Normal Mod) fail:%s",
                                       "ResetBoard (Normal Mod) finish,:%s"};
  // The boot pin is still low when reset is released, so the chip starts its ROM bootloader.
  return RunPinSequence(args, ser, kNormal, false, [&] {
    SetRstPinLow(args, ser);
    SetBootPinLow(args, ser);
    GetTiming().Sleep(0.5);
    SetRstPinHigh(args, ser);
    GetTiming().Sleep(0.5);
    SetBootPinHigh(args, ser);
    args.ser->flushInput();
    args.ser->flush();
    Log().log("ResetBoard(Normal Mod) finish");
  });
}

int LineControl::ResetBoardExcuteDetectMod(Args& args, SerialPort& ser) {
  static constexpr PinSequence kDetect{"ResetBoard(Detect mode):%s", true, "ResetBoard(Reset Pin) fail:%s",
                                       "ResetBoard(Detect mode) finish:%s"};
  const bool stay_open = args.reset_detect_mod_stay_opened.value_or(0) != 0;
  // A reset pulse alone: the boot pin stays high and the chip boots normally.
  return RunPinSequence(args, ser, kDetect, stay_open, [&] {
    SetRstPinLow(args, ser);
    GetTiming().Sleep(0.1);
    SetRstPinHigh(args, ser);
    args.ser->flushInput();
    args.ser->flush();
    Log().log("ResetBoard(Reset Pin) finish");
  });
}

int LineControl::RunPinSequence(Args& args, SerialPort& ser, const PinSequence& sequence, bool stay_open,
                                const std::function<void()>& pulse) {
  const int opened = GuardOpening(args, [&] {
    SerialPort& port = PortOf(args);
    Preset(args, port);
    if (sequence.trace_before_open) LogSerOpen(args, Format(sequence.open_trace, port.port().c_str()));
    port.open();
    if (!sequence.trace_before_open) LogSerOpen(args, Format(sequence.open_trace, port.port().c_str()));
    // Nobody asked for the port to stay open after a failed test: the guard closes it, or
    // the line's next open would find it held.
    return UpdateRomVComFlag(args, ser);
  });
  if (opened != 0) return opened;

  const auto close_with_trace = [&](const char* trace) {
    args.ser->close();
    LogSerClose(args, Format(trace, args.ser->port().c_str()));
  };
  try {
    pulse();
  } catch (const UserInterrupt&) {
    close_with_trace(sequence.fail_trace);
    throw;
  } catch (...) {
    Log().logDebug(ExceptionInFlight());
    close_with_trace(sequence.fail_trace);
    return tarvel::ComOpenFailErr;
  }

  if (stay_open) {
    Log().log(Format("ResetBoard(Detect mode) finish,ser stay open:%s", args.ser->port().c_str()));
  } else {
    close_with_trace(sequence.close_trace);
  }
  Preset(args, *args.ser);
  return 0;
}

}  // namespace flash::frontend
