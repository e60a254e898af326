// The e-fuse record decoder on any bytes a file or an agent answer may hold: it either
// refuses them or takes a record that gives back exactly those bytes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz_support.h"
#include "siblings/cormish.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  flash::fuzz::QuietAndInstant();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const flash::ByteView bytes(data, size);
  cormish::LPCEFuseRWCell cell("Thread0");
  bool taken = true;
  try {
    cell.from_bytes(bytes);
  } catch (const std::invalid_argument&) {
    taken = false;
  }
  FUZZ_REQUIRE(taken == (cormish::CheckEFuseReadRspCell("Thread0", bytes) == 0));
  if (taken) {
    FUZZ_REQUIRE(cell.to_bytes() == flash::Bytes(bytes.begin(), bytes.end()));
    cell.DumpValue();
  }
  return 0;
}
