#pragma once
// What a line's protocol managers need of the production line that owns them: the line's log
// module name and its configured detection mode. The line object implements it; tests and the
// Python bindings supply their own.
#include <string>

namespace flash {

class LineParent {
 public:
  virtual ~LineParent() = default;
  // "Thread" followed by the line id; read once by each manager when it is made.
  virtual std::string ModName() const = 0;
  // The active parameter record's `detect` field, read anew at every call.
  virtual int GetDetectPara() const = 0;
};

}  // namespace flash
