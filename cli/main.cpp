// The standalone command line: the front end without Python.
#include <cstdio>

#include "siblings/pelisk.h"

int main(int argc, char** argv) {
  pelisk::LogMgr::loadconfig();
  if (argc > 1) {
    std::fprintf(stderr, "brennor: unknown command '%s'\n", argv[1]);
    return 2;
  }
  std::fprintf(stderr, "usage: brennor COMMAND [options]\n");
  return 2;
}
