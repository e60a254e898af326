#pragma once
// The process's own open descriptors, as the kernel lists them, for tests of what a program
// started by a line would inherit.
#include <string>
#include <vector>

namespace flash::testing {

struct OpenDescriptor {
  int fd;
  std::string target;  // the file it is open on
  bool close_on_exec;
};

// Every descriptor open on a file whose path begins with `prefix`.
std::vector<OpenDescriptor> DescriptorsOpenOn(const std::string& prefix);

}  // namespace flash::testing
