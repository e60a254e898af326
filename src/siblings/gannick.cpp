#include "siblings/gannick.h"

#include <mutex>

namespace gannick {
namespace {

std::mutex payload_mutex;
std::vector<std::uint8_t>& Payload() {
  static std::vector<std::uint8_t> payload;
  return payload;
}

}  // namespace

std::vector<std::uint8_t> GppTest() {
  std::lock_guard lock(payload_mutex);
  return Payload();
}

void SetGppPayload(std::vector<std::uint8_t> payload) {
  std::lock_guard lock(payload_mutex);
  Payload() = std::move(payload);
}

}  // namespace gannick
