#pragma once
// One extra ("flex") image of the configuration, from a [flexfile<n>] section.
#include <cstdint>
#include <optional>
#include <string>

namespace flash {

struct TFleximg {
  std::string flexname = "flexfile0";
  std::optional<std::string> filepath;
  int64_t burnaddr = 0;
  std::string opt_storage_type_str;

  // 1 when the address is set and something (a file or a folder) exists at the path.
  // Asks the file system at every call.
  int valid() const;
  bool operator==(const TFleximg&) const = default;
};

}  // namespace flash
