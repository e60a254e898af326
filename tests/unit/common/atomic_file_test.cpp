// The one writer of replaced files: a unique temporary that is closed on exec, renamed over
// the old file only once complete.
#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/fifo.h"
#include "support/open_descriptors.h"
#include "support/open_watch.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace flash {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempDir;

size_t Entries(const fs::path& folder) {
  return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

fs::perms Permissions(const std::string& path) { return fs::status(path).permissions() & fs::perms::all; }

// The process's umask for one test.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ~ScopedUmask() { umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
  const ScopedUmask mask(022);
  TempDir dir;
  const std::string path = dir.Write("e.bin", ToBytes("old content"));
  // A second name for the old file: a file rewritten in place would change under it.
  fs::create_hard_link(path, dir.File("seen.bin"));
  ASSERT_TRUE(WriteFileAtomically(path, ToBytes("new")));
  EXPECT_EQ(ReadFileBytes(path), ToBytes("new"));
  EXPECT_EQ(ReadFileBytes(dir.File("seen.bin")), ToBytes("old content"));
  EXPECT_EQ(Entries(dir.path()), 2u);
}

// A new file gets 0666 less the umask, a rewritten one keeps its permissions, and a secret
// never gets more than its owner's.
TEST(AtomicFile, NewFilesFollowTheUmaskAndRewrittenOnesKeepTheirMode) {
  TempDir dir;
  const std::string path = dir.File("dump.bin");
  {
    const ScopedUmask mask(077);
    ASSERT_TRUE(WriteFileAtomically(path, ToBytes("keys")));
    EXPECT_EQ(Permissions(path), fs::perms(0600));
  }
  const ScopedUmask mask(022);
  ASSERT_TRUE(WriteFileAtomically(path, ToBytes("keys again")));
  EXPECT_EQ(Permissions(path), fs::perms(0600)) << "a rewritten file keeps its mode";
  ASSERT_TRUE(WriteFileAtomically(dir.File("new.bin"), ToBytes("x")));
  EXPECT_EQ(Permissions(dir.File("new.bin")), fs::perms(0644));
  fs::permissions(path, fs::perms(0640));
  ASSERT_TRUE(WriteFileAtomically(path, ToBytes("y")));
  EXPECT_EQ(Permissions(path), fs::perms(0640));

  fs::permissions(path, fs::perms(0664));
  AtomicFileWriter secret;
  ASSERT_TRUE(secret.Open(path, kPrivateFileMode) && secret.Write(ToBytes("key")) && secret.Commit());
  EXPECT_EQ(Permissions(path), fs::perms(0600));
}

// A device is written where it stands (here a copy of the null device, so that a writer that
// replaced it would not replace the system's).
TEST(AtomicFile, ADeviceIsWrittenInPlace) {
  TempDir dir;
  const std::string device = dir.File("null");
  struct stat null_device {};
  ASSERT_EQ(stat("/dev/null", &null_device), 0);
  if (mknod(device.c_str(), S_IFCHR | 0666, null_device.st_rdev) != 0) {
    GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
  }
  std::string why;
  EXPECT_TRUE(WriteFileAtomically(device, ToBytes("discarded"), &why)) << why;
  {
    AtomicFileWriter uncommitted;
    ASSERT_TRUE(uncommitted.Open(device));
    ASSERT_TRUE(uncommitted.Write(ToBytes("dropped")));
  }
  EXPECT_TRUE(fs::is_character_file(device)) << "a device written in place is never removed";
  EXPECT_EQ(Entries(dir.path()), 1u);
}

// A terminal is some line's port or someone's console: refused without an open (a serial
// port's open would move its modem lines), and it gets no byte. The null device is still written.
TEST(AtomicFile, ATerminalIsNeverWritten) {
  testing::Pty pty;
  std::string why;
  const bool opened = testing::OpenedWhile(pty.slave(), [&] {
    EXPECT_FALSE(WriteFileAtomically(pty.slave(), ToBytes("key"), &why));
  });
  EXPECT_FALSE(opened) << "the terminal was opened";
  EXPECT_EQ(why, "it is a terminal, which is never written");
  EXPECT_TRUE(fs::is_character_file(pty.slave()));
  EXPECT_TRUE(pty.Quiet());
  EXPECT_TRUE(WriteFileAtomically("/dev/null", ToBytes("discarded"), &why)) << why;
}

// Another user's permissions are theirs: a file that user left writable for everyone is
// replaced by one of ours with the permissions of a new file.
TEST(AtomicFile, AnotherUsersFileGetsTheModeOfANewOne) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const ScopedUmask mask(022);
  TempDir dir;
  const std::string path = dir.Write("shared.bin", ToBytes("planted"));
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0) << std::strerror(errno);
  fs::permissions(path, fs::perms(0666));
  ASSERT_TRUE(WriteFileAtomically(path, ToBytes("ours")));
  struct stat written {};
  ASSERT_EQ(stat(path.c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 0777, 0644u);
  EXPECT_EQ(written.st_uid, geteuid());
  EXPECT_EQ(ReadFileBytes(path), ToBytes("ours"));
}

// Only a regular file is replaced: a FIFO, a socket or a folder is refused and keeps its kind.
TEST(AtomicFile, TargetsThatAreNoRegularFileKeepTheirKind) {
  TempDir dir;
  std::string why;
  const std::string fifo = testing::MakeFifo(dir.File("fifo"));
  EXPECT_FALSE(WriteFileAtomically(fifo, ToBytes("x"), &why));
  EXPECT_EQ(why, "it is a FIFO, which is never replaced by a file");
  EXPECT_TRUE(fs::is_fifo(fifo));

  const std::string socket_path = dir.File("socket");
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  EXPECT_FALSE(WriteFileAtomically(socket_path, ToBytes("x"), &why));
  EXPECT_EQ(why, "it is a socket, which is never replaced by a file");
  EXPECT_TRUE(fs::is_socket(socket_path));
  close(listener);

  fs::create_directory(dir.File("folder"));
  EXPECT_FALSE(WriteFileAtomically(dir.File("folder"), ToBytes("x"), &why));
  EXPECT_EQ(why, "it is a folder, which is never replaced by a file");
  EXPECT_TRUE(fs::is_directory(dir.File("folder")));
  EXPECT_EQ(Entries(dir.path()), 3u) << "no temporary is left behind";
}

// A link is never replaced, wherever it leads (a system name such as /dev/stdout or a port's
// name under /dev/serial would be lost): the refusal says where it leads, a link to a terminal
// is refused as the terminal is and without an open, and the link and its target stay as they were.
TEST(AtomicFile, ASymbolicLinkIsRefusedSayingWhereItLeads) {
  TempDir dir;
  testing::Pty pty;
  const std::string file = dir.Write("target.bin", ToBytes("target"));
  fs::create_symlink(file, dir.File("to_file"));
  fs::create_symlink("to_file", dir.File("to_link"));
  fs::create_symlink("missing.bin", dir.File("dangling"));
  fs::create_symlink("/dev/null", dir.File("to_device"));
  fs::create_symlink(pty.slave(), dir.File("to_terminal"));
  const std::string kept = "a link is never replaced, name the file itself";
  const std::string file_itself = fs::canonical(file).string();
  const std::pair<std::string, std::string> cases[] = {
      {"to_file", file_itself + ": " + kept},
      {"to_link", file_itself + ": " + kept},
      {"dangling", "missing.bin: " + kept},
      {"to_device", "/dev/null: " + kept},
      {"to_terminal", pty.slave() + ": it is a terminal, which is never written"},
  };
  for (const auto& [name, leads] : cases) {
    SCOPED_TRACE(name);
    const std::string link = dir.File(name);
    const fs::path held = fs::read_symlink(link);
    std::string why;
    const bool opened = testing::OpenedWhile(pty.slave(), [&] {
      EXPECT_FALSE(WriteFileAtomically(link, ToBytes("key"), &why));
    });
    EXPECT_FALSE(opened) << "the terminal was opened";
    EXPECT_EQ(why, "it is a symbolic link to " + leads);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), held);
  }
  EXPECT_EQ(ReadFileBytes(file), ToBytes("target"));
  EXPECT_TRUE(pty.Quiet());
  EXPECT_EQ(Entries(dir.path()), 6u) << "no temporary is left behind";
}

// Only the name's last component counts: a folder reached through a link is written as any.
TEST(AtomicFile, AFolderReachedThroughALinkIsWrittenAsAnyOther) {
  TempDir dir;
  fs::create_directory(dir.File("real"));
  fs::create_directory_symlink("real", dir.File("linked"));
  std::string why;
  ASSERT_TRUE(WriteFileAtomically(dir.File("linked/e.bin"), ToBytes("new"), &why)) << why;
  EXPECT_EQ(ReadFileBytes(dir.File("real/e.bin")), ToBytes("new"));
  EXPECT_TRUE(fs::is_symlink(dir.File("linked")));
}

// A link put at the name while the file was written is refused when it would be replaced, and
// the temporary goes.
TEST(AtomicFile, ALinkPutInPlaceWhileWritingIsRefusedAtCommit) {
  TempDir dir;
  const std::string path = dir.Write("m.bin", ToBytes("old"));
  const std::string elsewhere = dir.Write("elsewhere.bin", ToBytes("elsewhere"));
  AtomicFileWriter writer;
  ASSERT_TRUE(writer.Open(path));
  ASSERT_TRUE(writer.Write(ToBytes("new")));
  fs::remove(path);
  fs::create_symlink(elsewhere, path);
  EXPECT_FALSE(writer.Commit());
  EXPECT_EQ(writer.error(), "it is a symbolic link to " + fs::canonical(elsewhere).string() +
                                ": a link is never replaced, name the file itself");
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(ReadFileBytes(elsewhere), ToBytes("elsewhere"));
  EXPECT_EQ(Entries(dir.path()), 2u);
}

TEST(AtomicFile, RefusesPathsItCannotInstall) {
  TempDir dir;
  EXPECT_FALSE(WriteFileAtomically(dir.File("missing/e.bin"), ToBytes("x")));
  fs::create_directory(dir.File("folder"));
  EXPECT_FALSE(WriteFileAtomically(dir.File("folder"), ToBytes("x")));
  EXPECT_FALSE(WriteFileAtomically("", ToBytes("x")));
  EXPECT_TRUE(fs::is_directory(dir.File("folder")));
  EXPECT_EQ(Entries(dir.path()), 1u);
}

TEST(AtomicFile, AnUncommittedWriterLeavesTheOldFileAndIsClosedOnExec) {
  TempDir dir;
  const std::string path = dir.Write("m.bin", ToBytes("old"));
  {
    AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_TRUE(writer.Write(ToBytes("half")));
    const auto open = testing::DescriptorsOpenOn(fs::canonical(dir.path()).string());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(open[0].close_on_exec) << open[0].target;
    EXPECT_EQ(ReadFileBytes(path), ToBytes("old"));
  }
  EXPECT_EQ(ReadFileBytes(path), ToBytes("old"));
  EXPECT_EQ(Entries(dir.path()), 1u);
  EXPECT_TRUE(testing::DescriptorsOpenOn(fs::canonical(dir.path()).string()).empty());
}

}  // namespace
}  // namespace flash
