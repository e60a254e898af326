#include "common/process_runner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "common/interrupt.h"

extern char** environ;

namespace flash {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);
// What we report when the program's status was taken from us (a host that ignores SIGCHLD
// has its children reaped by the kernel): not a success we cannot vouch for.
constexpr int kStatusLost = -1;

using Clock = std::chrono::steady_clock;

// Waits for `pid` to end and gives its status. Without a deadline the wait ends early, with
// nullopt, when a user interrupt is asked; with one it ends there.
std::optional<int> WaitFor(pid_t pid, std::optional<Clock::time_point> deadline) {
  for (;;) {
    int wait_status = 0;
    const pid_t done = waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
    if (done < 0 && errno != EINTR) return kStatusLost;
    if (deadline ? Clock::now() >= *deadline : InterruptRequested()) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The interrupted program is ended and reaped, so no child outlives the line's command.
[[noreturn]] void EndAfterInterrupt(pid_t pid) {
  kill(pid, SIGTERM);
  if (!WaitFor(pid, Clock::now() + std::chrono::seconds(1))) {
    kill(pid, SIGKILL);
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  ClearInterrupt();
  throw UserInterrupt();
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return {kProgramNotStarted, "no program named"};

  std::vector<char*> vector;
  for (const auto& word : argv) vector.push_back(const_cast<char*>(word.c_str()));
  vector.push_back(nullptr);

  // Descriptors opened without close-on-exec (by a host, say) must not reach the program:
  // one of them may be another line's port.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A host's ignored or blocked signals would otherwise be the program's too, and SIGTERM
  // must be able to end it after an interrupt.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  for (int signal : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT}) sigaddset(&signals, signal);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, vector[0], &actions, &attributes, vector.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return {kProgramNotStarted, std::strerror(error)};

  const auto status = WaitFor(pid, std::nullopt);
  if (!status) EndAfterInterrupt(pid);
  return {*status, ""};
}

}  // namespace flash
