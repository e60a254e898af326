// The standalone command line: the front end without Python.
#include <cstdio>
#include <string_view>

#include "siblings/pelisk.h"

namespace {

constexpr const char* kUsage = "usage: Brennor [-h] COMMAND [arguments]\n";

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stdout);
    return 1;
  }
  const std::string_view first = argv[1];
  if (first == "-h" || first == "--help") {
    std::fputs(kUsage, stdout);
    std::fputs("\nBrennor: the flash download tool's command line.\n", stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  std::fprintf(stderr, "Brennor: error: unrecognized arguments: %s\n", argv[1]);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pelisk::LogMgr::loadconfig();
  return Run(argc, argv);
}
