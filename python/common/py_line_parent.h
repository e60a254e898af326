#pragma once
// The host's line object as the parent of a protocol manager.
#include <string>

#include <pybind11/pybind11.h>

#include "common/core_call.h"
#include "common/line_parent.h"

namespace flash::binding {

// ModName is read once, when the parent is made (with the GIL held); GetDetectPara() is called
// on the host's object each time, with the GIL taken for the call, since the managers run
// without it.
class PyLineParent final : public LineParent {
 public:
  explicit PyLineParent(pybind11::object line)
      : line_(std::move(line)), name_(line_.attr("ModName").cast<std::string>()) {}
  std::string ModName() const override { return name_; }
  int GetDetectPara() const override {
    HostCall gil;
    return line_.attr("GetDetectPara")().cast<int>();
  }
  const pybind11::object& object() const { return line_; }

 private:
  pybind11::object line_;
  std::string name_;
};

}  // namespace flash::binding
