/*
 * Reports 1 when any configured line's port matches portname, else 0.
 */
#include "common/line_config.h"

namespace flash {

int LineConfig::IsPortExist(const std::string& portname) const {
  for (const auto& line : tLineList) {
    if (line.port == portname) return 1;
  }
  return 0;
}

}  // namespace flash
