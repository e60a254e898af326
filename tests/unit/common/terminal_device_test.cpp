// Terminals are told from other character devices by their device number alone.
#include "common/terminal_device.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/pty.h"

namespace flash {
namespace {

TEST(TerminalDevice, TheKernelsTerminalDriversAreTerminalsAndNothingElse) {
  testing::Pty pty;
  const std::pair<std::string, bool> cases[] = {
      {pty.slave(), true},  {"/dev/tty", true},     {"/dev/ptmx", true},
      {"/dev/null", false}, {"/dev/zero", false}, {"/dev/urandom", false},
  };
  for (const auto& [path, terminal] : cases) {
    SCOPED_TRACE(path);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(IsTerminalDevice(info.st_rdev), terminal);
  }
}

}  // namespace
}  // namespace flash
