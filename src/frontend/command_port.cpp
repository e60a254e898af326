#include "frontend/command_port.h"

#include "serial/serial_port.h"

namespace flash::frontend {

void ClosePortIfOpen(LineControl& control, Args& args) noexcept {
  try {
    if (args.ser && args.ser->is_open()) control.CloseSer(args);
  } catch (...) {
    // A port that fails to close has nothing more to give; the command's own result stands.
  }
}

void ClaimOpenPort(Args& args) {
  if (args.ser && args.ser->is_open()) args.ser->ClaimDevice();
}

void EndPortClaim(const Args& args) noexcept {
  if (args.ser) args.ser->set_claim(nullptr);
}

}  // namespace flash::frontend
