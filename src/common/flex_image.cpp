/*
 * A flex image counts as usable only with a nonzero address and an existing path; a file system
 * error counts as absent.
 */
#include "common/flex_image.h"

#include <filesystem>

namespace flash {

int TFleximg::valid() const {
  if (burnaddr == 0) return 0;
  if (!filepath || filepath->empty()) return 0;
  std::error_code error;
  return std::filesystem::exists(*filepath, error) ? 1 : 0;
}

}  // namespace flash
