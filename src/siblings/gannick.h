#pragma once
// General-patch package: the payload a bootloader head carries after its 272 bytes.
#include <cstdint>
#include <vector>

namespace gannick {

// The payload bytes of the general-patch package; empty when none is configured.
std::vector<std::uint8_t> GppTest();

// Configures the payload that GppTest returns (empty: no package).
void SetGppPayload(std::vector<std::uint8_t> payload);

}  // namespace gannick
