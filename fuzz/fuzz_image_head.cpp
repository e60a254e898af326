// The image head parser on any bytes a head file may hold: it either refuses them whole or
// takes a head whose bytes are exactly the input's first lenth() bytes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz_support.h"
#include "image/image_head.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  flash::fuzz::QuietAndInstant();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const flash::ByteView bytes(data, size);
  flash::ImageHead head;
  const flash::Bytes fresh = head.to_bytes();
  try {
    head.from_bytes(bytes);
  } catch (const std::out_of_range&) {
    FUZZ_REQUIRE(head.to_bytes() == fresh);
    return 0;
  }
  const flash::Bytes serialised = head.to_bytes();
  FUZZ_REQUIRE(serialised.size() == head.lenth() && serialised.size() <= size);
  FUZZ_REQUIRE(serialised == flash::Bytes(bytes.begin(), bytes.begin() + serialised.size()));
  return 0;
}
