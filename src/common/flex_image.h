#pragma once
// One extra ("flex") image of the configuration, from a [flexfile<n>] section.
#include <cstdint>
#include <optional>
#include <string>

#include "common/record_table.h"

namespace flash {

// clang-format off
#define FLASH_TFLEXIMG_FIELDS(X)                                   \
  X(std::string, flexname, "flexfile0", kInitial)                   \
  X(std::optional<std::string>, filepath, , kNone)                  \
  X(int64_t, burnaddr, , kInitial)                                  \
  X(std::string, opt_storage_type_str, , kInitial)
// clang-format on

struct TFleximg {
  FLASH_RECORD_TABLE(TFleximg, FLASH_TFLEXIMG_FIELDS)

  // 1 when the address is set and something (a file or a folder) exists at the path.
  // Asks the file system at every call.
  int valid() const;
  bool operator==(const TFleximg&) const = default;
};

}  // namespace flash
