#pragma once
// A record or port object lacks an attribute an operation needs (for example a serial port
// that was never given its protocol variant). The bindings raise it as AttributeError.
#include <stdexcept>

namespace flash {

class AttributeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace flash
