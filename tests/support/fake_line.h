#pragma once
// A production line as its protocol managers see it: a log name and a detection mode.
#include <atomic>
#include <string>

#include "common/line_parent.h"

namespace flash::testing {

class FakeLine : public LineParent {
 public:
  FakeLine(std::string name, int detect) : name_(std::move(name)), detect_(detect) {}
  std::string ModName() const override { return name_; }
  int GetDetectPara() const override { return detect_; }
  void SetDetect(int detect) { detect_ = detect; }

 private:
  std::string name_;
  std::atomic<int> detect_;
};

}  // namespace flash::testing
