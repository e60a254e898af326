/*
 * Lists the process's descriptors by reading /proc/self/fd, where each entry is named by its
 * number and is a symlink to the open file.
 */
#include "support/open_descriptors.h"

#include <fcntl.h>

#include <filesystem>
#include <system_error>

namespace flash::testing {

std::vector<OpenDescriptor> DescriptorsOpenOn(const std::string& prefix) {
  std::vector<OpenDescriptor> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    // A failed read_symlink skips the entry, and rfind at position 0 is a prefix test.
    if (error || target.string().rfind(prefix, 0) != 0) continue;
    const int fd = std::stoi(entry.path().filename().string());
    // A descriptor closed since it was listed fails F_GETFD and is dropped.
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) found.push_back({fd, target.string(), (flags & FD_CLOEXEC) != 0});
  }
  return found;
}

}  // namespace flash::testing
