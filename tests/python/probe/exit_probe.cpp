// A test-only module: a host whose exit outlasts the core's process-wide objects, as one whose
// other libraries have slow exit handlers. Lets pytest start line commands while the exit runs.
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "frontend/startup.h"

namespace {

double g_linger_seconds = -1;  // negative: the lines are not held

// Registered when the module loads, so it runs after every exit-time destructor of what the
// core makes from then on: the lines it lets go find only what the exit left.
void ReleaseTheLinesAndLinger() {
  if (g_linger_seconds < 0) return;
  flash::frontend::Brennor().tGlobalLock().unlock();
  std::this_thread::sleep_for(std::chrono::duration<double>(g_linger_seconds));
}

}  // namespace

PYBIND11_MODULE(_exitprobe, module) {
  std::atexit(ReleaseTheLinesAndLinger);
  // Takes the core's global lock on the calling thread, the main thread, which also runs the
  // exit: every line command that starts meanwhile waits for it before it claims its port. At
  // exit the lock is let go and the process kept up `seconds` for the lines to run.
  module.def(
      "hold_lines_until_exit",
      [](double seconds) {
        flash::frontend::Brennor().tGlobalLock().lock();
        g_linger_seconds = seconds;
      },
      pybind11::arg("seconds"));
}
