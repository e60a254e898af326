/*
 * Exercises the forced board reset that starts an external program named in args.externreset. The
 * text is split into words without a shell, --portnum and the port are appended (then --cfgfile
 * when a top configuration file is recorded), and the program's end becomes the result: its exit
 * code, 128 plus a terminating signal, or 127 when it cannot start. The child must inherit no
 * extra descriptors, and a user interrupt must end both the wait and the child.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/interrupt.h"
#include "extern_program.h"
#include "line_fixture.h"

namespace flash::testing {
namespace {
namespace fs = std::filesystem;

class ExternReset : public LineControlTest {
 protected:
  ExternReset() { args.reset = 0; }
  // Calls ResetBoard on the fixture's port with 1 as its last argument, the form every test here
  // uses.
  int ForcedReset() { return control.ResetBoard(args, *port, 1); }
  ExternProgram program;
};

// If any word passed through a shell, $(...), the backticks or the ; in the port would create the
// planted file; instead each word must arrive as split, quotes removed, and the file must not
// exist.
TEST_F(ExternReset, WordsPortAndPathsArriveIntactAndNothingElseRuns) {
  // The program itself in a folder with a blank, the port with a blank and a ";".
  const fs::path folder = program.dir().path() / "reset tools";
  fs::create_directories(folder);
  const fs::path copy = folder / "rst prog";
  fs::copy_file(ExternProgram::Path(), copy);
  // The copy needs execute permission to be started.
  fs::permissions(copy, fs::perms::owner_all);
  const std::string planted = program.dir().File("planted");
  port->set_port("/dev/tty USB0;touch " + planted);

  args.externreset = "'" + copy.string() + "' \"two words\" it\\'s ';' $(touch " + planted + ") `touch " + planted +
                     "` 'a\"b' x;y";
  ASSERT_EQ(ForcedReset(), 0);
  std::vector<std::string> expected{"two words", "it's", ";", "$(touch", planted + ")", "`touch", planted + "`",
                                    "a\"b", "x;y"};
  // The port, blank and ; included, arrives as one word after --portnum.
  for (const auto& word : ExternProgram::Appended(port->port())) expected.push_back(word);
  EXPECT_EQ(program.Arguments(), expected);
  EXPECT_FALSE(fs::exists(planted));
}

// --cfgfile and its path are appended only when top_cfg_file names a file; an empty name adds
// nothing, and a name with a blank stays one word.
TEST_F(ExternReset, CfgfileFollowsOnlyWhenATopConfigurationFileIsRecorded) {
  args.externreset = ExternProgram::Path();
  ASSERT_EQ(ForcedReset(), 0);
  EXPECT_EQ(program.Arguments(), (std::vector<std::string>{"--portnum", "/dev/ttyUSB7"}));
  EXPECT_TRUE(log.Contains("ResetBoardExtern:" + ExternProgram::Path() + " --portnum /dev/ttyUSB7 "));
  line.top_cfg_file = "";  // an empty name is none
  ASSERT_EQ(ForcedReset(), 0);
  EXPECT_EQ(program.Arguments(), (std::vector<std::string>{"--portnum", "/dev/ttyUSB7"}));

  const std::string cfgfile = program.dir().File("line one.ini");
  line.top_cfg_file = cfgfile;
  ASSERT_EQ(ForcedReset(), 0);
  EXPECT_EQ(program.Arguments(), (std::vector<std::string>{"--portnum", "/dev/ttyUSB7", "--cfgfile", cfgfile}));
}

TEST_F(ExternReset, NonZeroStatusIsTheResultAfterHalfASecond) {
  args.externreset = ExternProgram::Path();
  program.ExitWith(3);
  EXPECT_EQ(ForcedReset(), 3);
  // A failed program is followed by one 0.5 s sleep before its status is returned, and the board
  // is left marked not reset.
  EXPECT_EQ(timing->Sleeps(), std::vector<double>{0.5});
  EXPECT_TRUE(log.Contains("ResetBoardExtern failed, ret = 3"));
  EXPECT_EQ(control.BoardStatusVar, frontend::BoardStatusNotReset);
}

TEST_F(ExternReset, ProgramEndedByASignalGives128PlusTheSignal) {
  args.externreset = ExternProgram::Path();
  program.EndBySignal(SIGTERM);
  // SIGTERM is 15, so both the result and the logged ret are 143.
  EXPECT_EQ(ForcedReset(), 128 + SIGTERM);
  EXPECT_TRUE(log.Contains("ResetBoardExtern failed, ret = 143"));
}

TEST_F(ExternReset, ProgramThatCannotStartGives127WithTheReason) {
  const std::string missing = program.dir().File("missing") + " -x";
  struct Case {
    std::string externreset;
    std::string reason;
  };
  // "Dummy" is no special word: a program of that name is looked for.
  for (const auto& [externreset, reason] :
       {Case{"Dummy", ExternProgram::Shown("/dev/ttyUSB7", "Dummy") + ": No such file or directory"},
        Case{missing, ExternProgram::Shown("/dev/ttyUSB7", missing) + ": No such file or directory"},
        Case{"rst 'open", "rst 'open: a quote in the command is not closed"}}) {
    SCOPED_TRACE(externreset);
    log.Clear();
    args.externreset = externreset;
    EXPECT_EQ(ForcedReset(), 127);
    EXPECT_TRUE(log.Contains("ResetBoardExtern cannot start " + reason));
    EXPECT_TRUE(log.Contains("ResetBoardExtern failed, ret = 127"));
  }
  // A program that never started leaves no agent status recorded on the line.
  EXPECT_EQ(line.agent_status, std::vector<int>{});
}

TEST_F(ExternReset, ProgramHoldsNoDescriptorOfOurs) {
  const std::string fds = program.RecordDescriptors();
  // A descriptor left inheritable, as a host might leave one.
  const int held = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(held, 3);
  args.externreset = ExternProgram::Path();
  const int ret = ForcedReset();
  ::close(held);
  ASSERT_EQ(ret, 0);
  std::ifstream in(fds);
  std::vector<int> open_in_child;
  for (int fd; in >> fd;) open_in_child.push_back(fd);
  EXPECT_EQ(open_in_child, (std::vector<int>{0, 1, 2}));
}

TEST_F(ExternReset, UserInterruptEndsTheWaitAndTheProgram) {
  args.externreset = ExternProgram::Path();
  program.SleepFor(30);
  // A host that ignores SIGTERM does not pass that on to the program.
  const auto host_disposition = signal(SIGTERM, SIG_IGN);
  // Requests the interrupt after 100 ms, while the program is still in its 30 s sleep.
  std::thread interrupter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RequestInterrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(ForcedReset(), UserInterrupt);
  interrupter.join();
  signal(SIGTERM, host_disposition);
  // Ended by SIGTERM at once, not by the SIGKILL a second later.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The interrupt request is cleared once it has been turned into the exception.
  EXPECT_FALSE(InterruptRequested());
  // The program was ended and reaped: no child is left.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(control.BoardStatusVar, frontend::BoardStatusNotReset);
}

}  // namespace
}  // namespace flash::testing
