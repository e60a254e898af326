#include "serial/device_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "serial/serial_port.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace flash {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr uid_t kNobody = 65534;
constexpr uid_t kDaemon = 1;

// Empty when `device` was claimed (and released again), else the refusal.
std::string ClaimError(const std::string& device, const std::string& folder) {
  try {
    const DeviceLock lock(device, folder);
    return "";
  } catch (const SerialError& error) {
    return error.what();
  }
}

struct Child {
  pid_t pid;
  int answer;  // read end of the pipe the child writes its answer to
};

// A child process that answers what `work` returns, or the error it throws (it never goes on
// into the tests). An alarm kills it after a few seconds, so a call that never ends fails a test
// (with no answer) instead of hanging it.
Child StartChild(const std::function<std::string()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return {-1, -1};
  const pid_t child = fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return {-1, -1};
  }
  if (child == 0) {
    ::close(channel[0]);
    alarm(5);
    std::string answer;
    try {
      answer = work();
    } catch (const std::exception& error) {
      answer = error.what();
    }
    _exit(::write(channel[1], answer.data(), answer.size()) == ssize_t(answer.size()) ? 0 : 1);
  }
  ::close(channel[1]);
  return {child, channel[0]};
}

// What `child` answered, once it ended.
std::string AnswerOf(const Child& child) {
  if (child.pid < 0) return "could not start a child process";
  std::string answer;
  char buffer[512];
  for (ssize_t count; (count = ::read(child.answer, buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(count));
  ::close(child.answer);
  waitpid(child.pid, nullptr, 0);
  return answer;
}

// Whether this process now runs as `user`, with the group of that number and no other; needs root.
bool BecomeUser(uid_t user) { return setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0; }

// What `work` answers when `user` runs it, in a child process; needs root.
std::string AsUser(uid_t user, const std::function<std::string()>& work) {
  return AnswerOf(
      StartChild([&] { return BecomeUser(user) ? work() : "could not become uid " + std::to_string(user); }));
}

// What `work` answers in a child process that stays root but makes files as user nobody, as on
// a file system that records another owner for new files (NFS squashing root, a mount with a
// forced uid); needs root.
std::string WithNobodysFiles(const std::function<std::string()>& work) {
  return AnswerOf(StartChild([&] {
    setfsuid(kNobody);
    return setfsuid(kNobody) == int(kNobody) ? work() : "could not set the fsuid";
  }));
}

using SystemCall = decltype(__ptrace_syscall_info::entry);

// What `work` answers in a child process that this one stops at the entry of every system call
// to run `race`, which returns whether it acted there: racing claims played at the exact steps
// they must meet. A child still going after 100 actions is killed and answers nothing.
std::string WithARaceAtSystemCalls(const std::function<bool(const SystemCall&)>& race,
                                   const std::function<std::string()>& work) {
  const Child child = StartChild([&] {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    return work();
  });
  if (child.pid < 0) return AnswerOf(child);
  int status = 0;
  waitpid(child.pid, &status, 0);  // stopped before `work`
  ptrace(PTRACE_SETOPTIONS, child.pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  int pass_on = 0;  // the signal of the last stop, unless it was a system call
  bool running = true;
  for (int actions = 0; running && actions < 100;) {
    ptrace(PTRACE_SYSCALL, child.pid, nullptr, reinterpret_cast<void*>(intptr_t(pass_on)));
    running = waitpid(child.pid, &status, 0) == child.pid && WIFSTOPPED(status);
    pass_on = running && WSTOPSIG(status) != (SIGTRAP | 0x80) ? WSTOPSIG(status) : 0;
    __ptrace_syscall_info call{};
    if (running && pass_on == 0 && ptrace(PTRACE_GET_SYSCALL_INFO, child.pid, sizeof call, &call) > 0 &&
        call.op == PTRACE_SYSCALL_INFO_ENTRY && race(call.entry)) {
      ++actions;
    }
  }
  if (running) kill(child.pid, SIGKILL);
  return AnswerOf(child);
}

// Puts a new file at `path` in place of what is there; with `holder`, this process holds it
// through *holder, and lets go of the file it held there before.
void ReplaceFile(const std::string& path, int* holder = nullptr) {
  std::ofstream(path + ".new").put('x');
  if (holder != nullptr) {
    ::close(*holder);
    *holder = ::open((path + ".new").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(flock(*holder, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  }
  std::filesystem::rename(path + ".new", path);
}

// A lock file of `owner` at `path` that no one holds.
void PlantLockFile(const std::string& path, uid_t owner) {
  std::ofstream(path).put('x');
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << std::strerror(errno);
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(DeviceLock, OneHolderPerDeviceInItsFolder) {
  testing::TempDir folder;
  {
    const DeviceLock held("/dev/a/b", folder.path());
    EXPECT_EQ(std::filesystem::path(held.path()).parent_path(), folder.path());
    EXPECT_EQ(StatOf(held.path()).st_uid, geteuid());
    EXPECT_THROW(DeviceLock("/dev/a/b", folder.path()), SerialError);
    const DeviceLock other("/dev/a%2Fb", folder.path());  // a name that could pass for the same file
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));  // removed on release
  const DeviceLock again("/dev/a/b", folder.path());
}

// Anyone may plant a name in the lock folder: what is not a regular file there is refused at
// once with an error naming it, and nothing planted is removed or locked.
TEST(DeviceLock, ANameThatIsNoRegularFileIsRefusedAtOnce) {
  testing::TempDir folder;
  const std::string path = DeviceLock("/dev/ttyUSB7", folder.path()).path();
  const std::string fifo = testing::MakeFifo(path);
  const std::string error = testing::ReturnsAtOnce(fifo, [&] { return ClaimError("/dev/ttyUSB7", folder.path()); });
  EXPECT_EQ(error, "could not lock port /dev/ttyUSB7: the lock file " + path + " is not a regular file");
  EXPECT_TRUE(std::filesystem::is_fifo(path));

  std::filesystem::remove(path);
  std::filesystem::create_symlink(folder.File("elsewhere"), path);
  EXPECT_THROW(DeviceLock("/dev/ttyUSB7", folder.path()), SerialError);
  EXPECT_FALSE(std::filesystem::exists(folder.File("elsewhere")));
}

TEST(DeviceLock, AFolderThatTakesNoLockFileIsAnErrorNamingItAndWhy) {
  for (const auto& [folder, reason] : {std::pair{"/nonexistent-lock-folder", "[Errno 2] No such file or directory"},
                                      std::pair{"/dev/null", "[Errno 20] Not a directory"}}) {
    EXPECT_EQ(ClaimError("/dev/ttyUSB0", folder),
              std::string("could not lock port /dev/ttyUSB0: cannot make a lock file in ") + folder + ": " + reason);
  }
}

TEST(DeviceLock, TheLockFolderIsTheFirstCandidateThatIsAFolderElseTheLast) {
  // What is at the first two candidates: d a folder, f a file, - nothing. The last is never looked at.
  struct Case {
    const char* made;
    const char* chosen;
  };
  for (const Case& c : {Case{"dd", "run"}, Case{"-d", "var"}, Case{"fd", "var"}, Case{"--", "tmp"}, Case{"ff", "tmp"}}) {
    SCOPED_TRACE(c.made);
    testing::TempDir root;
    const std::array<std::string, 3> names{root.File("run"), root.File("var"), root.File("tmp")};
    for (size_t at = 0; at < 2; ++at) {
      if (c.made[at] == 'd') std::filesystem::create_directory(names[at]);
      if (c.made[at] == 'f') std::ofstream(names[at]).put('x');
    }
    const std::array<std::string_view, 3> candidates{names[0], names[1], names[2]};
    EXPECT_EQ(ChooseLockFolder(candidates), root.File(c.chosen));
  }
}

TEST(DeviceLock, EveryUserHasTheSameFolderAndOneWhoCannotWriteThereIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to claim as another user";
  EXPECT_EQ(AsUser(kNobody, [] { return ChooseLockFolder(); }), ChooseLockFolder());

  testing::TempDir root;  // root's, like the system's lock folder
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  const std::string lock = root.File("lock");
  const std::string tmp = root.File("tmp");
  std::filesystem::create_directory(lock);
  std::filesystem::create_directory(tmp);
  ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);  // where that user could make a file
  const std::array<std::string_view, 2> candidates{lock, tmp};
  EXPECT_EQ(AsUser(kNobody, [&] { return ChooseLockFolder(candidates); }), lock);
  EXPECT_EQ(ChooseLockFolder(candidates), lock);

  for (const mode_t mode : {0755, 0700}) {  // that user cannot write there, nor even search it
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(lock.c_str(), mode), 0);
    EXPECT_EQ(AsUser(kNobody, [&] { return ClaimError("/dev/ttyUSB3", lock); }),
              "could not lock port /dev/ttyUSB3: cannot make a lock file in " + lock +
                  ": [Errno 13] Permission denied; the lock folder must be writable by every user that runs lines, "
                  "as /run/lock is on a standard system");
  }
  // A lock file that user may not read is the file's fault, not the folder's.
  ASSERT_EQ(chmod(lock.c_str(), 0755), 0);
  const std::string path = DeviceLock("/dev/ttyUSB3", lock).path();
  PlantLockFile(path, kDaemon);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(AsUser(kNobody, [&] { return ClaimError("/dev/ttyUSB3", lock); }),
            "could not lock port /dev/ttyUSB3: cannot open the lock file " + path + ": [Errno 13] Permission denied");
  EXPECT_EQ(ClaimError("/dev/ttyUSB3", lock), "");
}

// A claim rests on a file of the claiming user's: another user's file is a claim only while
// someone holds it, and is replaced otherwise.
TEST(DeviceLock, AnotherUsersLockFileCountsOnlyWhileHeld) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  testing::TempDir folder;
  const std::string path = DeviceLock("/dev/ttyUSB5", folder.path()).path();
  PlantLockFile(path, kNobody);

  const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_THAT(ClaimError("/dev/ttyUSB5", folder.path()),
              HasSubstr("in use by another line or program (lock " + path + ")"));
  EXPECT_EQ(StatOf(path).st_uid, kNobody);
  ::close(holder);

  const DeviceLock held("/dev/ttyUSB5", folder.path());
  EXPECT_EQ(StatOf(path).st_uid, geteuid());
}

// In a shared folder with the sticky bit, as the system's lock folders are, only a file's owner
// (and root) may remove it: another user can neither remove a claim's file nor replace a file
// another user left behind, and is told whose it is.
TEST(DeviceLock, InAStickyFolderAnotherUserNeitherRemovesNorReplacesAFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to claim as another user";
  testing::TempDir folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 01777), 0);
  const std::string path = DeviceLock("/dev/ttyUSB6", folder.path()).path();
  {
    const DeviceLock held("/dev/ttyUSB6", folder.path());
    EXPECT_EQ(
        AsUser(kNobody, [&] { return std::string(unlink(path.c_str()) == 0 ? "removed" : std::strerror(errno)); }),
        std::strerror(EPERM));
    EXPECT_THAT(AsUser(kNobody, [&] { return ClaimError("/dev/ttyUSB6", folder.path()); }), HasSubstr("in use"));
  }
  PlantLockFile(path, kDaemon);
  EXPECT_EQ(AsUser(kNobody, [&] { return ClaimError("/dev/ttyUSB6", folder.path()); }),
            "could not lock port /dev/ttyUSB6: the lock file " + path +
                " belongs to user daemon and cannot be replaced: [Errno 1] Operation not permitted");
  EXPECT_EQ(StatOf(path).st_uid, kDaemon);
}

// A root host killed mid-burn leaves its file in the sticky folder, where no other user may
// remove it. Root may remove any file anyway, so while no one holds it, it is any user's claim.
TEST(DeviceLock, ARootFileThatNoOneHoldsIsTakenAsItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to claim as another user";
  testing::TempDir folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 01777), 0);
  const std::string path = DeviceLock("/dev/ttyUSB8", folder.path()).path();
  PlantLockFile(path, 0);

  const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_THAT(AsUser(kNobody, [&] { return ClaimError("/dev/ttyUSB8", folder.path()); }),
              HasSubstr("in use by another line or program (lock " + path + ")"));
  ::close(holder);

  for (int claim = 0; claim < 2; ++claim) {  // the file stays, and takes the next claim too
    EXPECT_EQ(AsUser(kNobody, [&] {
                const DeviceLock held("/dev/ttyUSB8", folder.path());
                return ClaimError("/dev/ttyUSB8", folder.path());
              }),
              "could not open port /dev/ttyUSB8: the device is in use by another line or program (lock " + path + ")");
    EXPECT_EQ(StatOf(path).st_uid, 0u);
  }
}

// Where the file system records another owner for a file the claim makes, that file is the
// claim's all the same: it is neither removed as another user's nor looked for again.
TEST(DeviceLock, TheFileAClaimMakesIsItsOwnWhateverOwnerIsRecorded) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files as another user";
  testing::TempDir folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 01777), 0);
  EXPECT_EQ(WithNobodysFiles([&] {
              const DeviceLock held("/dev/ttyUSB2", folder.path());
              struct stat info {};
              lstat(held.path().c_str(), &info);
              return "held a file of uid " + std::to_string(info.st_uid);
            }),
            "held a file of uid " + std::to_string(kNobody));
}

// A claim never holds a file that was replaced between its open and its lock, and does not
// look for a stable one forever: it gives up naming the file and why.
TEST(DeviceLock, AFileReplacedAtEveryLockEndsTheClaimAfterAFewTries) {
  testing::TempDir folder;
  const std::string path = DeviceLock("/dev/ttyUSB4", folder.path()).path();
  std::ofstream(path).put('x');  // in place from the start, so every look opens the one there
  const auto replace_at_every_lock = [&](const SystemCall& call) {
    if (call.nr != SYS_flock) return false;
    ReplaceFile(path);
    return true;
  };
  EXPECT_EQ(WithARaceAtSystemCalls(replace_at_every_lock, [&] { return ClaimError("/dev/ttyUSB4", folder.path()); }),
            "could not lock port /dev/ttyUSB4: the lock file " + path +
                " could not be held in 8 tries: the last time it was removed or replaced between its opening and its "
                "lock");
}

// A claim that loses every look to another claim under way answers that the device is in use,
// as where it finds the file held, and not that the file would not stay put.
TEST(DeviceLock, AClaimLostToAnotherClaimAnswersThatTheDeviceIsInUse) {
  testing::TempDir folder;
  const std::string path = DeviceLock("/dev/ttyUSB9", folder.path()).path();
  int holder = -1;  // the file the other claim holds
  struct Case {
    const char* race;
    std::function<bool(const SystemCall&)> act;
  };
  const Case cases[] = {
      {"another process makes the file as this one makes it, and it is gone again at the next look",
       [&](const SystemCall& call) {
         if (call.nr == SYS_linkat) std::ofstream(path).put('x');  // as the claim puts its new file in place
         if (call.nr == SYS_openat && (call.args[2] & O_CREAT) == 0) std::filesystem::remove(path);
         return call.nr == SYS_linkat || call.nr == SYS_openat;
       }},
      {"as this one locks the file it opened, another process holds a new one in its place (letting go of the last)",
       [&](const SystemCall& call) {
         if (call.nr != SYS_flock || (call.args[1] & LOCK_EX) == 0) return false;
         ReplaceFile(path, &holder);
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.race);
    EXPECT_EQ(WithARaceAtSystemCalls(c.act, [&] { return ClaimError("/dev/ttyUSB9", folder.path()); }),
              "could not open port /dev/ttyUSB9: the device is in use by another line or program (lock " + path + ")");
  }
  // A lost claim leaves no name of its own: the other claim's file is all there is.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
  ::close(holder);
}

// A claim under way is a busy device, never a file left behind. One user's claim is stopped at
// its first system call once its file is in a sticky folder, and another user's claim runs to
// its end there: it is told the device is in use (not that the file cannot be replaced), the
// first claim holds, and once both have gone nothing is left in the folder.
TEST(DeviceLock, AnotherUsersClaimMeetingANewFileFindsTheDeviceInUse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to claim as other users";
  testing::TempDir folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 01777), 0);
  const std::string path = DeviceLock("/dev/ttyUSB1", folder.path()).path();
  std::optional<std::string> other;  // the answer of the other user's claim
  const auto claim_once_the_file_is_there = [&](const SystemCall&) {
    struct stat info {};
    if (other || lstat(path.c_str(), &info) != 0) return false;
    other = AsUser(kDaemon, [&] { return ClaimError("/dev/ttyUSB1", folder.path()); });
    return true;
  };
  EXPECT_EQ(
      WithARaceAtSystemCalls(
          claim_once_the_file_is_there,
          [&] { return BecomeUser(kNobody) ? ClaimError("/dev/ttyUSB1", folder.path()) : "could not become nobody"; }),
      "");
  EXPECT_EQ(other,
            "could not open port /dev/ttyUSB1: the device is in use by another line or program (lock " + path + ")");
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// A claim makes its lock file with no name of its own, so a claim killed at any moment leaves at
// most the lock file itself, which the next claim takes.
TEST(DeviceLock, AClaimKilledAtAnyMomentLeavesNothingButItsLockFile) {
  testing::TempDir folder;
  const std::string path = DeviceLock("/dev/ttyUSB3", folder.path()).path();
  std::mt19937 random(42);
  std::uniform_int_distribution<useconds_t> delay(0, 2000);
  for (int kill_at = 0; kill_at < 200; ++kill_at) {
    const pid_t claimant = fork();
    ASSERT_GE(claimant, 0) << std::strerror(errno);
    if (claimant == 0) {
      alarm(5);
      for (;;) ClaimError("/dev/ttyUSB3", folder.path());
    }
    usleep(delay(random));
    kill(claimant, SIGKILL);
    waitpid(claimant, nullptr, 0);
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) EXPECT_EQ(entry.path(), path);
  EXPECT_EQ(ClaimError("/dev/ttyUSB3", folder.path()), "");
}

// /proc/self names the main thread, and a thread may have a descriptor table of its own: a claim
// from such a thread puts its own new file in place, never the file the main thread has at the
// same number (here a host's log), so another process's claim meanwhile finds the device in use.
TEST(DeviceLock, AClaimFromAThreadWithDescriptorsOfItsOwnPutsItsOwnFileInPlace) {
  if (access("/proc/thread-self", F_OK) != 0) GTEST_SKIP() << "no /proc/thread-self (a kernel before 3.17)";
  testing::TempDir folder;
  const std::string path = DeviceLock("/dev/ttyUSB2", folder.path()).path();
  const int log = ::open(folder.File("host.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(log, 0) << std::strerror(errno);
  const auto file = [](const struct stat& info) { return std::pair(info.st_dev, info.st_ino); };
  const struct stat log_file = StatOf(folder.File("host.log"));
  struct stat claimed {};             // the file the claim holds, as the thread's table has it
  std::promise<std::string> holding;  // empty once the claim holds, else what went wrong
  std::promise<void> release;
  std::thread claimant([&] {
    if (unshare(CLONE_FILES) != 0) return holding.set_value(std::string("unshare: ") + std::strerror(errno));
    ::close(log);  // in the thread's table only, where the claim's new file takes its number
    try {
      const DeviceLock held("/dev/ttyUSB2", folder.path());
      holding.set_value(fstat(log, &claimed) == 0 ? "" : "the claim's file did not take the log's number");
      release.get_future().wait();
    } catch (const SerialError& error) {
      holding.set_value(error.what());
    }
  });
  const std::string claim = holding.get_future().get();
  EXPECT_EQ(claim, "");
  if (claim.empty()) {
    const struct stat in_place = StatOf(path);
    EXPECT_EQ(file(in_place), file(claimed)) << (file(in_place) == file(log_file) ? "the host's log is in place" : "");
    EXPECT_EQ(AnswerOf(StartChild([&] { return ClaimError("/dev/ttyUSB2", folder.path()); })),
              "could not open port /dev/ttyUSB2: the device is in use by another line or program (lock " + path + ")");
  }
  release.set_value();
  claimant.join();
  ::close(log);
}

// Lock folders as a claim can find them, each made ready in a child process with mounts of its
// own: the answer is empty when it is ready, else why not.
struct LockFolderPlace {
  const char* what;
  std::function<std::string(const std::string& folder)> make_ready;
};

std::string MountsOfItsOwn() {
  if (unshare(CLONE_NEWNS) != 0) return std::string("cannot have mounts of its own: ") + std::strerror(errno);
  // Private, so nothing done to them reaches this machine's own mounts.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  }
  return "";
}

// Every name the folder's file system takes for a lock file (up to 255 bytes) is held, and leaves
// nothing behind, wherever the folder is: a tmpfs with one inode left takes a claim too, and
// a system without /proc makes the new file under a short name of its own.
TEST(DeviceLock, EveryLockFileNameTheFileSystemTakesIsHeld) {
  const LockFolderPlace places[] = {
      {"a folder", [](const std::string&) { return std::string(); }},
      {"a tmpfs with one free inode",
       [](const std::string& folder) {
         std::string problem = MountsOfItsOwn();
         if (problem.empty() && mount("none", folder.c_str(), "tmpfs", 0, "nr_inodes=2") != 0) {
           problem = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
         }
         return problem;
       }},
      {"a system without /proc",
       [](const std::string&) {
         std::string problem = MountsOfItsOwn();
         if (problem.empty() && umount2("/proc", MNT_DETACH) != 0) {
           problem = std::string("cannot unmount /proc: ") + std::strerror(errno);
         }
         return problem;
       }},
  };
  std::string skipped;
  for (const LockFolderPlace& place : places) {
    SCOPED_TRACE(place.what);
    testing::TempDir folder;
    const std::string refusals = AnswerOf(StartChild([&]() -> std::string {
      if (const std::string problem = place.make_ready(folder.path()); !problem.empty()) return "skip: " + problem;
      std::string refusals;
      // "flashtool." + "%2Fdev%2F" + name + ".lock": lock file names of 25 and of 249 to 255 bytes.
      for (const size_t length : {1, 225, 226, 227, 228, 229, 230, 231}) {
        const std::string refusal = ClaimError("/dev/" + std::string(length, 'x'), folder.path());
        if (!refusal.empty()) refusals += refusal + "\n";
        if (!std::filesystem::is_empty(folder.path())) refusals += "a file was left behind\n";
      }
      return refusals;
    }));
    if (refusals.starts_with("skip: ")) {
      skipped += std::string(place.what) + ": " + refusals.substr(6) + "; ";
      continue;
    }
    EXPECT_EQ(refusals, "");
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Two users' hosts claiming one device over and over, all at once: one holder at a time, no
// claim refused as if another's file were left behind, and no file left once all have gone.
TEST(DeviceLock, ClaimsByTwoUsersAtOnceHoldOneAtATimeAndLeaveNoFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to claim as other users";
  testing::TempDir folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 01777), 0);
  struct Holders {  // shared with the claimants
    std::atomic<int> now{0};
    std::atomic<int> most{0};  // that ever held at once
  };
  void* shared = mmap(nullptr, sizeof(Holders), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED) << std::strerror(errno);
  Holders* const holders = new (shared) Holders;
  int gate[2];  // closed by this process to start every claimant at once
  ASSERT_EQ(pipe(gate), 0);
  std::vector<Child> claimants;
  for (const uid_t user : {kNobody, kDaemon, kNobody, kDaemon}) {
    claimants.push_back(StartChild([&, user] {
      ::close(gate[1]);
      if (!BecomeUser(user)) return "could not become uid " + std::to_string(user);
      char none;
      if (::read(gate[0], &none, 1) != 0) return std::string("the start gate failed");
      std::string refusals;  // all but "in use"
      for (int claim = 0; claim < 200; ++claim) {
        try {
          const DeviceLock held("/dev/ttyUSB0", folder.path());
          const int now = ++holders->now;
          for (int most = holders->most; most < now && !holders->most.compare_exchange_weak(most, now);) {
          }
          --holders->now;
        } catch (const SerialError& error) {
          if (std::strstr(error.what(), "in use") == nullptr) refusals += std::string(error.what()) + "\n";
        }
      }
      return refusals;
    }));
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (const Child& claimant : claimants) EXPECT_THAT(AnswerOf(claimant), Not(HasSubstr("cannot be replaced")));
  EXPECT_EQ(holders->most, 1);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  munmap(shared, sizeof(Holders));
}

}  // namespace
}  // namespace flash
