#pragma once
// Collects every log record while alive, so tests can assert exact log texts.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/pelisk.h"

namespace flash::testing {

class LogCapture {
 public:
  LogCapture();  // also lowers the level to debug for the capture's lifetime
  ~LogCapture();
  std::vector<pelisk::LogRecord> Records() const;
  std::vector<std::string> Texts() const;
  // Texts logged under one module name.
  std::vector<std::string> Texts(const std::string& module) const;
  bool Contains(const std::string& text) const;
  void Clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  pelisk::Level previous_level_;
};

}  // namespace flash::testing
