/*
 * Carries one-line requests between clients and boards over Unix stream sockets. A board opens a
 * nonblocking listener with ListenControl and calls ServeControl for each waiting client.
 * ServeControl checks the peer's uid, reads one line against a deadline and writes back the
 * answer. SendControl, the client side, connects, writes its line and waits for a single answer
 * line. Both sides read with ReadLine, which stops at the line end, the deadline, end of file, or
 * a line over kMaxLine bytes. Fd closes each descriptor on every exit path unless release hands it
 * on.
 */
#include "sim/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/timing.h"

namespace flash::testing {
namespace {

constexpr size_t kMaxLine = 256;
constexpr int kClientReadMs = 1000;  // a served client has this long to send its request

// errno is read as the message is built, so Fail must follow the failing call before anything else
// can change it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // After release the destructor closes nothing, so the descriptor can be returned to the caller.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, hence the >= test.
  if (path.size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("control socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Reads up to a line end, or until `deadline` (Timing clock); false when none came in time.
bool ReadLine(int fd, double deadline, std::string& line) {
  line.clear();
  for (;;) {
    const double left = deadline - GetTiming().Now();
    if (left <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    // poll waits at most the time left, plus a millisecond so a fraction never becomes a zero
    // timeout; a timeout or a failed poll loops back to the deadline check.
    if (::poll(&waiting, 1, int(left * 1000) + 1) <= 0) continue;
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    // End of file or a read error ends the wait without a line.
    if (got <= 0) return false;
    if (c == '\n') return true;
    // A line longer than kMaxLine bytes fails the read.
    if (line.size() >= kMaxLine) return false;
    line += c;
  }
}

void WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    // MSG_NOSIGNAL keeps a client that closed its end from raising SIGPIPE; send fails instead and
    // the rest is dropped.
    const ssize_t put = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (put <= 0) return;  // the client went away; nothing to tell it
    done += size_t(put);
  }
}

}  // namespace

std::string ControlDir(const std::optional<std::string>& given) {
  if (given && !given->empty()) return *given;
  if (const char* env = std::getenv("FLASHSIM_CONTROL_DIR"); env != nullptr && *env != '\0') return env;
  return "/tmp/flashsim-" + std::to_string(::getuid());
}

void PrepareControlDir(const std::string& dir) {
  // EEXIST is accepted so an existing folder is checked rather than refused; lstat does not follow
  // links, so a symbolic link fails the S_ISDIR test.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot make control folder " + dir);
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) Fail("cannot look at control folder " + dir);
  if (!S_ISDIR(info.st_mode)) throw std::runtime_error("control folder " + dir + " is not a folder");
  if (info.st_uid != ::getuid()) throw std::runtime_error("control folder " + dir + " belongs to another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw std::runtime_error("control folder " + dir + " can be written by other users");
  }
}

std::string ControlSocketPath(const std::string& dir, const std::string& port) {
  std::string name;
  for (const char c : port) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  while (!name.empty() && name.front() == '_') name.erase(name.begin());
  return dir + "/" + name + ".sock";
}

int ListenControl(const std::string& path) {
  const sockaddr_un address = Address(path);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) Fail("cannot make control socket");
  // A socket left by a simulator that died: its port is ours now.
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    Fail("cannot bind control socket " + path);
  }
  if (::listen(fd.get(), 4) != 0) Fail("cannot listen on control socket " + path);
  return fd.release();
}

void ServeControl(int listen_fd, const std::function<std::string(const std::string&)>& answer) {
  // The listener is nonblocking, so accept4 returns at once when no client waits. The accepted
  // socket blocks, but ReadLine bounds each read with poll.
  Fd client(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
  if (client.get() < 0) return;  // the client gave up before we took it
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      (peer.uid != ::getuid() && peer.uid != 0)) {
    WriteAll(client.get(), "error: not allowed\n");
    return;
  }
  std::string request;
  // A client that sends no whole line within kClientReadMs gets no answer.
  if (!ReadLine(client.get(), GetTiming().Now() + kClientReadMs / 1000.0, request)) return;
  WriteAll(client.get(), answer(request) + "\n");
}

std::string SendControl(const std::string& path, const std::string& request, double timeout_seconds) {
  const sockaddr_un address = Address(path);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) Fail("cannot make a socket");
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    Fail("no simulated board listens at " + path);
  }
  WriteAll(fd.get(), request + "\n");
  std::string line;
  if (!ReadLine(fd.get(), GetTiming().Now() + timeout_seconds, line)) {
    throw std::runtime_error("the simulated board at " + path + " did not answer");
  }
  return line;
}

}  // namespace flash::testing
