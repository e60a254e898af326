#pragma once
// The port of a line command: whatever object `args.ser` holds when the command leaves is
// closed, on every way out, exceptions included, so the line's next command never finds the
// record's port still open.
#include "common/args.h"
#include "frontend/line_control.h"

namespace flash::frontend {

// Closes `args.ser` through the line control when it is open; never throws.
void ClosePortIfOpen(LineControl& control, Args& args) noexcept;

class CommandPortScope {
 public:
  CommandPortScope(LineControl& control, Args& args) : control_(control), args_(args) {}
  ~CommandPortScope() { ClosePortIfOpen(control_, args_); }
  CommandPortScope(const CommandPortScope&) = delete;
  CommandPortScope& operator=(const CommandPortScope&) = delete;

 private:
  LineControl& control_;
  Args& args_;
};

}  // namespace flash::frontend
