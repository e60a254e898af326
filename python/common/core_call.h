#pragma once
// The two crossings between a Python host and the core. A binding enters the core with the
// GIL released (CoreCall); the core takes the GIL again only to call a Python object
// (HostCall), never to look for signals: the host's signal handlers run on its main thread.
#include <Python.h>
#include <cxxabi.h>

#include <pybind11/pybind11.h>

#include <utility>

#include "common/interrupt.h"

namespace flash::binding {

// Guard of every binding that enters the core: `py::call_guard<CoreCall>()` or a local around
// the core call. Releases the GIL for the call and makes the call one operation for the
// interrupt. On the host's main thread, an exception that a signal handler raised during the
// call (KeyboardInterrupt, a SIGTERM handler's SystemExit) is raised when the call returns,
// whatever the call answered: that request has also stopped every other line. A thread that
// returns while the interpreter is exiting waits here for the process to end, as Python's own
// threads do, since taking the GIL then would abort the process.
class CoreCall {
 public:
  CoreCall();
  ~CoreCall() noexcept(false);
  CoreCall(const CoreCall&) = delete;
  CoreCall& operator=(const CoreCall&) = delete;

 private:
  InterruptScope operation_;
  PyThreadState* thread_state_;
  int uncaught_;
};

using ReleaseGil = pybind11::call_guard<CoreCall>;

// Held by the core while it calls a Python object, from any thread. Once the interpreter is
// finalizing it throws UserInterrupt instead, so the call ends as interrupted.
class HostCall {
 public:
  HostCall();
  ~HostCall();
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;

 private:
  PyGILState_STATE gil_;
};

// Where a thread that may no longer run Python waits while the interpreter exits.
[[noreturn]] void WaitForTheProcessToEnd();

// Runs `call` (which calls Python objects) with the GIL, from any thread: see HostCall. Python
// ends a thread that runs Python code when the interpreter exits by unwinding it; that
// unwinding stops here, the thread waiting for the process to end, since through the core's
// frames it would abort the process.
template <class Call>
auto CallHost(Call&& call) {
  HostCall gil;
  try {
    return call();
  } catch (abi::__forced_unwind&) {
    WaitForTheProcessToEnd();
  }
}

// True once the interpreter has begun to exit: no thread but the main one may take the GIL.
bool InterpreterExiting();

// Every module runs it when it loads; the first installs, for the whole process, the poller
// that runs the host's signal handlers on its main thread while that thread is in the core,
// and, in place of Python's default Ctrl-C handler, one that also stops every line.
void InstallInterruptPoller();

// Makes the exception a signal handler raised on the main thread during a core call the
// current Python error; false when there is none or this is not the main thread. With the GIL.
bool RestoreSignalHandlerError();


// A property's getter or setter that runs in the core without the GIL.
template <class Function>
pybind11::cpp_function WithoutGil(Function&& function) {
  return pybind11::cpp_function(std::forward<Function>(function), ReleaseGil());
}

}  // namespace flash::binding
