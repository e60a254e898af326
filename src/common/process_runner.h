#pragma once
// Runs an outside program with its own argument vector, never through a shell, and waits for
// it while a user interrupt can still end the wait.
#include <string>
#include <vector>

namespace flash {

// The status given for a program that could not be started, as a shell gives it.
inline constexpr int kProgramNotStarted = 127;

struct ProgramResult {
  // The exit status; 128 + the signal number for a program ended by a signal;
  // kProgramNotStarted when it could not be started.
  int status = 0;
  // Why it could not be started; empty when it ran.
  std::string start_error;
};

// argv[0] is looked up on PATH when it holds no "/". The program gets no descriptor of ours
// beyond standard input, output and error. A user interrupt while it runs ends it (SIGTERM,
// SIGKILL after a grace second) and raises UserInterrupt.
ProgramResult RunProgram(const std::vector<std::string>& argv);

}  // namespace flash
