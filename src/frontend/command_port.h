#pragma once
// The port of a line command: whatever object `args.ser` holds when the command leaves is
// closed, on every way out, exceptions included, so the line's next command never finds the
// record's port still open. A command whose log lines must follow the close closes it
// through the scope itself.
#include "common/args.h"
#include "frontend/line_control.h"

namespace flash::frontend {

// Closes `args.ser` through the line control when it is open; never throws.
void ClosePortIfOpen(LineControl& control, Args& args) noexcept;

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
