#pragma once
// What a line's control needs of the production line that owns it: besides the log module
// name and the detection mode every line part reads, a way to record that the agent is gone
// after a reset that certainly restarted the chip. The line object implements it; tests
// supply their own.
#include "common/line_parent.h"
#include "frontend/module_values.h"

namespace flash::frontend {

class OwningLine : public LineParent {
 public:
  // `stat` is AgNotDownloadStatus or AgDownloadStatus (module_values.h).
  virtual void SetAgDownloadStatus(int stat) = 0;
};

}  // namespace flash::frontend
