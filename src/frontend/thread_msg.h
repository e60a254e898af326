#pragma once
// Logger for messages about one line: every message gets ", Thread<line id>[<thread>]"
// appended, the thread being the one that made the logger (the identifier a Python host
// sees as threading.get_ident()).
#include <cstdint>
#include <string>
#include <string_view>

namespace flash::frontend {

class TopThreadMsg {
 public:
  TopThreadMsg(std::string ModName, int64_t id);

  const std::string& ModName() const { return ModName_; }
  const std::string& strid() const { return strid_; }

  void log(std::string_view msg) const;
  void logError(std::string_view msg) const;
  void logDebug(std::string_view msg) const;
  void logWarn(std::string_view msg) const;

 private:
  std::string ModName_;
  std::string strid_;
};

}  // namespace flash::frontend
