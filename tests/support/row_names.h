#pragma once
// Names for the instances of a table-driven test: each row's `name` with every character
// GoogleTest does not take in a test name (anything but letters and digits) made '_'.
#include <cctype>
#include <cstdint>
#include <string>

namespace flash::testing {

struct RowName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    std::string name;
    for (char c : std::string(info.param.name)) name += std::isalnum(uint8_t(c)) ? c : '_';
    return name;
  }
};

}  // namespace flash::testing
