#pragma once
// The port of a line command: whatever object `args.ser` holds when the command leaves is
// closed, on every way out, exceptions included, so the line's next command never finds the
// record's port still open. A command whose log lines must follow the close closes it
// through the scope itself. The claim the command took on the device ends with the command.
#include "common/args.h"
#include "frontend/line_control.h"

namespace flash::frontend {

// Closes `args.ser` through the line control when it is open; never throws.
void ClosePortIfOpen(LineControl& control, Args& args) noexcept;

// A line method that starts with the record's port open takes that open's lock as its claim
// (SerialPort::ClaimDevice), so the device stays held across every close and reopen inside it
// (a reopen at another rate, a reset, an AT reset); a closed port claims when the method first
// needs its device.
void ClaimOpenPort(Args& args);

// Ends the command's claim on its device (SerialPort::ClaimDevice), whoever keeps the record's
// port afterwards: a port left closed holds nothing and claims afresh when opened again, one
// left open keeps its device locked until it is closed. Every line command ends with it, run
// by do_main or called as a line method.
void EndPortClaim(const Args& args) noexcept;

class CommandPortScope {
 public:
  CommandPortScope(LineControl& control, Args& args) : control_(control), args_(args) {}
  ~CommandPortScope() {
    if (!closed_) ClosePortIfOpen(control_, args_);
  }
  CommandPortScope(const CommandPortScope&) = delete;
  CommandPortScope& operator=(const CommandPortScope&) = delete;

  // Closes the port now, through the line control (its close trace; a failure raises); the
  // scope then leaves it alone.
  void Close() {
    closed_ = true;
    control_.CloseSer(args_);
  }

 private:
  LineControl& control_;
  Args& args_;
  bool closed_ = false;
};

}  // namespace flash::frontend
