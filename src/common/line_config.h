#pragma once
// The production-line table: one entry per configured line, picked by its position (the line id).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flash {

struct LinePara {
  std::string port;
  int64_t valid = 0;
  std::optional<int64_t> idx;  // n of the key line_<n>_com that configured the line
  bool operator==(const LinePara&) const = default;
};

struct LineConfig {
  std::vector<LinePara> tLineList;
  std::optional<int64_t> linenum;  // set by the reader; absent before the first load

  void Reset() { tLineList = {}; }
  void AddLine(LinePara line) { tLineList.push_back(std::move(line)); }
  // Exact text comparison: COM3 and com3 are two ports.
  int IsPortExist(const std::string& portname) const;
  bool operator==(const LineConfig&) const = default;
};

}  // namespace flash
