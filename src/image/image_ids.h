#pragma once
// Image identifiers: four ASCII letters read from the most significant byte. Heads store them
// little-endian, so the letters appear reversed in a head file.
#include <cstdint>
#include <string_view>

namespace flash {

inline constexpr uint32_t TIMIDENTIFIER = 0x54494D48;      // TIMH: an image head
inline constexpr uint32_t OBMIDENTIFIER = 0x4F424D49;      // OBMI: agent and bootloader
inline constexpr uint32_t DKBIDENTIFIER = 0x444B4249;      // DKBI: system image
inline constexpr uint32_t CPBIDENTIFIER = 0x43504249;      // CPBI: CP system image
inline constexpr uint32_t FLEXIDENTIFIER = 0x464C5849;     // FLXI: "flexfile<n>" images
inline constexpr uint32_t WTPRESERVEDAREAID = 0x4F505448;  // OPTH: a general-patch payload follows

// A flexible image's type: "flexfile" followed by at least one more character, case included.
inline bool IsFlexImageType(std::string_view imgtype) {
  constexpr std::string_view kFlexPrefix = "flexfile";
  return imgtype.size() > kFlexPrefix.size() && imgtype.starts_with(kFlexPrefix);
}

// Log module name of every line of the image layer.
inline constexpr const char* kImageModName = "Image";

}  // namespace flash
