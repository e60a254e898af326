#include "siblings/gannick.h"

#include "common/guarded_value.h"

namespace gannick {
namespace {

// Never destroyed, as a line thread the host left running at exit may still make a head.
flash::GuardedValue<std::vector<std::uint8_t>>& Payload() {
  static auto& payload = *new flash::GuardedValue<std::vector<std::uint8_t>>();
  return payload;
}

}  // namespace

std::vector<std::uint8_t> GppTest() { return Payload().Get(); }

void SetGppPayload(std::vector<std::uint8_t> payload) { Payload().Exchange(std::move(payload)); }

}  // namespace gannick
