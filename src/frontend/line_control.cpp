/*
 * Drives a line's serial port: opening it with the control lines preset, closing it, and setting
 * the reset and boot pins through DTR and RTS. Each requested level passes through the record's
 * pin-logic word before it reaches the port. The Set…Signal wrappers first invert the level, so
 * SetRstPinLow asks for DTR true. Opening runs inside GuardOpening, which closes the port on any
 * failure.
 */
#include "frontend/port_failure.h"
#include "frontend/line_control.h"

#include "common/format.h"
#include "common/interrupt.h"
#include "common/tarvel.h"

namespace flash::frontend {
namespace {

// The line level that a requested level gives under a pin-logic word; the words are
// compared exactly, and any other word (the empty one included) passes the level through.
bool LineLevel(const std::string& logic, bool val) {
  // Trace with "noreverse": SetRstPinHigh gives SetDTRSignal true, DtrConditionAssign false, and
  // this function true, so the two inversions cancel.
  if (logic == "const0") return false;
  if (logic == "const1") return true;
  if (logic == "noreverse") return !val;
  return val;
}

}  // namespace

LineControl::LineControl(OwningLine& parent, SysfsRoots sysfs)
    : ModName(parent.ModName()), parent_(parent), sysfs_(std::move(sysfs)) {}

pelisk::Logger& LineControl::Log() { return tLogMgr.ModLog(ModName); }

std::string LineControl::PortName(const Args& args) { return args.ser ? args.ser->port() : std::string(); }

void LineControl::DtrConditionAssign(const Args& args, SerialPort& ser, bool val) {
  ser.set_dtr(LineLevel(args.dtr_logic, val));
  // The log shows the level read back from the port, not the one requested.
  Log().log(Format("DtrConditionAssign  %d", int(ser.dtr())));
}

void LineControl::RtsConditionAssign(const Args& args, SerialPort& ser, bool val) {
  ser.set_rts(LineLevel(args.rts_logic, val));
  Log().log(Format("RtsConditionAssign  %d", int(ser.rts())));
}

void LineControl::SetDTRSignal(const Args& args, SerialPort& ser, bool val) { DtrConditionAssign(args, ser, !val); }
void LineControl::SetRTSSignal(const Args& args, SerialPort& ser, bool val) { RtsConditionAssign(args, ser, !val); }
void LineControl::SetRstPinLow(const Args& args, SerialPort& ser) { SetDTRSignal(args, ser, false); }
void LineControl::SetRstPinHigh(const Args& args, SerialPort& ser) { SetDTRSignal(args, ser, true); }
void LineControl::SetBootPinLow(const Args& args, SerialPort& ser) { SetRTSSignal(args, ser, false); }
void LineControl::SetBootPinHigh(const Args& args, SerialPort& ser) { SetRTSSignal(args, ser, true); }

// Both lines are requested false. After the pin logic that gives false by default, true under
// noreverse, or the fixed level for const0/const1.
void LineControl::Preset(const Args& args, SerialPort& ser) {
  DtrConditionAssign(args, ser, false);
  RtsConditionAssign(args, ser, false);
}

void LineControl::LogSerOpen(const Args& args, const std::string& msgstr) {
  // Only bit 0 of trc_ser_int enables open and close tracing; for example 3 logs and 2 does not.
  if ((args.trc_ser_int & 1) == 1) Log().log("SerOpen->" + msgstr);
}

void LineControl::LogSerClose(const Args& args, const std::string& msgstr) {
  if ((args.trc_ser_int & 1) == 1) Log().log("SerClose->" + msgstr);
}

int LineControl::GuardOpening(const Args& args, const std::function<int()>& opening) {
  // Closing a port that is not open does nothing, so every way out can close.
  const auto release = [&] {
    if (args.ser) args.ser->close();
  };
  try {
    const int ret = opening();
    // A nonzero code also closes the port, so a caller never gets back an open port together with
    // a failure.
    if (ret != 0) release();
    return ret;
  } catch (const UserInterrupt&) {
    release();
    throw;
  } catch (...) {
    LogPortFailure(Log(), PortName(args), "\n A fatal error occurred");
    release();
    return tarvel::ComOpenFailErr;
  }
}

int LineControl::OpenSer(Args& args) {
  return GuardOpening(args, [&] {
    SerialPort& ser = PortOf(args);
    // The lines are preset on the port object before open is called.
    Preset(args, ser);
    LogSerOpen(args, Format("LCtl:%s", ser.port().c_str()));
    ser.open();
    ser.flushInput();
    ser.flush();
    // The opening's result is UpdateRomVComFlag's code, and a nonzero code closes the port again.
    return UpdateRomVComFlag(args, ser);
  });
}

void LineControl::CloseSer(Args& args) {
  SerialPort& ser = PortOf(args);
  ser.close();
  // The close is logged after the port is closed, under the same trace bit as opening.
  LogSerClose(args, Format("LCtl:%s", ser.port().c_str()));
}

int LineControl::GetBoardStatus() {
  Log().logDebug(Format("GetBoardStatus %d", BoardStatusVar));
  return BoardStatusVar;
}

void LineControl::SetBoardStatus(int stat) {
  BoardStatusVar = stat;
  Log().logDebug(Format("SetBoardStatus %d", BoardStatusVar));
}

}  // namespace flash::frontend
