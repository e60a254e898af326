#pragma once
// The production-line table: one entry per configured line, picked by its position (the line id).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/record_table.h"

namespace flash {

// clang-format off
#define FLASH_LINEPARA_FIELDS(X)                                   \
  X(std::string, port, , kInitial)                                  \
  X(int64_t, valid, , kInitial)                                     \
  /* n of the key line_<n>_com that configured the line */         \
  X(std::optional<int64_t>, idx, , kNone)

#define FLASH_LINECONFIG_FIELDS(X)                                 \
  X(std::vector<LinePara>, tLineList, , kInitial)                   \
  X(std::optional<int64_t>, linenum, , kByReader)
// clang-format on

struct LinePara {
  FLASH_RECORD_TABLE(LinePara, FLASH_LINEPARA_FIELDS)
  bool operator==(const LinePara&) const = default;
};

struct LineConfig {
  FLASH_RECORD_TABLE(LineConfig, FLASH_LINECONFIG_FIELDS)

  void Reset() { tLineList = {}; }
  void AddLine(LinePara line) { tLineList.push_back(std::move(line)); }
  // Exact text comparison: COM3 and com3 are two ports.
  int IsPortExist(const std::string& portname) const;
  bool operator==(const LineConfig&) const = default;
};

}  // namespace flash
