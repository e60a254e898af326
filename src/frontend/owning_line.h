#pragma once
// What a line's control needs of the production line that owns it: besides the log module
// name and the detection mode every line part reads, a way to record that the agent is gone
// after a reset that certainly restarted the chip, and the configuration file an external
// reset program is told about. The line object implements it; tests supply their own.
#include <optional>
#include <string>

#include "common/line_parent.h"
#include "frontend/module_values.h"

namespace flash::frontend {

class OwningLine : public LineParent {
 public:
  // `stat` is AgNotDownloadStatus or AgDownloadStatus (module_values.h).
  virtual void SetAgDownloadStatus(int stat) = 0;
  // The top configuration file as it is now; nullopt while none is set.
  virtual std::optional<std::string> TopCfgFile() const = 0;
};

}  // namespace flash::frontend
