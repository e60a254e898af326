// The standalone command line: the front end without Python.
#include <string>
#include <vector>

#include "frontend/command_line.h"
#include "common/pelisk.h"

int main(int argc, char** argv) {
  pelisk::LogMgr::loadconfig();
  return flash::frontend::RunCommandLine(std::vector<std::string>(argv, argv + argc));
}
