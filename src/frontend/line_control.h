#pragma once
// The line's serial port as a board control: DTR drives the board's reset pin and RTS its boot
// pin through the configured pin logic; the port is opened, closed and reopened at the agent's
// rate here, the board is reset into the ROM download mode or a normal boot, and the reset
// policy decides when a reset is due (by pins or by an external program).
//
// One per production line, used by one thread at a time; it holds no lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/args.h"
#include "frontend/module_values.h"
#include "frontend/owning_line.h"
#include "serial/port_list.h"
#include "serial/serial_port.h"
#include "common/pelisk.h"

namespace flash::frontend {

// A fresh, closed port object for a line: `baud`, 8N1, read time-out args.msg_waittime, no
// port name yet. It takes over the device claim of the port it replaces (args.ser), so the
// command's claim lasts across every reopen of its port until the command ends.
std::shared_ptr<SerialPort> MakeLinePort(const Args& args, int64_t baud);

class LineControl {
 public:
  // `parent` owns this object and outlives it. `sysfs` says where the kernel's device views
  // live (tests point it at a fake tree).
  explicit LineControl(OwningLine& parent, SysfsRoots sysfs = {});

  // Read directly by the flash operation around a reset; written through SetBoardStatus.
  int BoardStatusVar = BoardStatusNotReset;
  const std::string ModName;

  // The name of the record's port, "" when it has none.
  static std::string PortName(const Args& args);

  // Pin logic. DtrConditionAssign/RtsConditionAssign write the line level for `val` through
  // args.dtr_logic / args.rts_logic; with level 0 they are the preset that puts the pin at
  // its high level. The pin setters negate first.
  void DtrConditionAssign(const Args& args, SerialPort& ser, bool val);
  void RtsConditionAssign(const Args& args, SerialPort& ser, bool val);
  void SetDTRSignal(const Args& args, SerialPort& ser, bool val);
  void SetRTSSignal(const Args& args, SerialPort& ser, bool val);
  void SetRstPinLow(const Args& args, SerialPort& ser);
  void SetRstPinHigh(const Args& args, SerialPort& ser);
  void SetBootPinLow(const Args& args, SerialPort& ser);
  void SetBootPinHigh(const Args& args, SerialPort& ser);

  // Open and close trace lines, when bit 0 of args.trc_ser_int is set.
  void LogSerOpen(const Args& args, const std::string& msgstr);
  void LogSerClose(const Args& args, const std::string& msgstr);

  // Marks `ser` (and the record) with whether the port is the chip ROM's USB port; the
  // record keeps the answer for the port it was found for. 0 or ParameterError.
  int UpdateRomVComFlag(Args& args, SerialPort& ser);

  // Presets both pins, opens args.ser, drops its input, drains its output and tests for the
  // ROM's port. 0 with the port open; ParameterError or ComOpenFailErr with it closed.
  int OpenSer(Args& args);
  void CloseSer(Args& args);
  int GetBoardStatus();
  void SetBoardStatus(int stat);

  // Pin reset sequences; `ser` is args.ser. 0, ComOpenFailErr or UpdateRomVComFlag's code.
  int ResetBoardForce(Args& args, SerialPort& ser);
  int ResetBoardExcuteNormalMod(Args& args, SerialPort& ser);
  int ResetBoardExcuteDetectMod(Args& args, SerialPort& ser);

  // Reset policy: `way` 1 demands a reset now, otherwise args.reset decides. 0, the pin
  // sequence's code or the external program's status.
  int ResetBoard(Args& args, SerialPort& ser, int way);
  int ResetBoardExtern(Args& args, SerialPort& ser, int way);

  // Reopens the line at args.agbaud as a new port object in args.ser (0 = no switch); results
  // as OpenSer's.
  int ConfigAgentBaud(Args& args);
  // Takes the port a command-line client names (cli_flag 1, cli_port) as the line's port.
  void ReCfgPortByCli(Args& args);

 private:
  pelisk::Logger& Log();
  // Both pins at their high level.
  void Preset(const Args& args, SerialPort& ser);
  // Runs an opening step (the result of its ROM-port test, or it raises). A port is not
  // left held after a failure: a nonzero result is passed on with the port closed; an error
  // is logged as the opening's failure and gives ComOpenFailErr; a user interrupt passes.
  int GuardOpening(const Args& args, const std::function<int()>& opening);
  struct PinSequence;
  // Preset, open, ROM-port test, `pulse`, close (unless `stay_open`), preset.
  int RunPinSequence(Args& args, SerialPort& ser, const PinSequence& sequence, bool stay_open,
                     const std::function<void()>& pulse);
  // The external program for `ser`'s port.
  int RunExternReset(const Args& args, const SerialPort& ser, int way);

  OwningLine& parent_;
  const SysfsRoots sysfs_;
  pelisk::LogMgr tLogMgr;
};

}  // namespace flash::frontend
